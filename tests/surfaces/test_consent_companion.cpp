// The window that stands beside the desktop's question about pressing keys:
// it comes with the question, says what it is for and what to answer below
// the room the question takes, asks once however often it is clicked for,
// and goes with the answer.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPointer>

#include "core/session_keys.h"
#include "support/manual_time_service.h"
#include "support/session_keys_guard.h"
#include "support/spin.h"
#include "surfaces/consent_companion.h"
#include "surfaces_test_kit.h"

namespace pralo {
namespace {

TEST(ConsentCompanion, ComesWithTheQuestionSaysWhatToAnswerAndGoesWithTheAnswer) {
    test::ConsentQuestionDesktop desktop(SessionKeys::Desktop::Gnome, SessionKeys::Trigger::Command,
                                         SessionKeys::Consent::Refused);
    const int& asked = desktop.asked;
    QWidget near;
    near.setGeometry(100, 20, 560, 500);
    near.show();

    askPasteConsentBeside(&near);
    QWidget* companion = consentCompanion();
    ASSERT_NE(companion, nullptr);
    // Asked once the desktop has the window on screen and in front.
    ASSERT_TRUE(test::spinUntil([&] { return asked == 1; }));
    ASSERT_NE(companion, nullptr);
    EXPECT_TRUE(companion->isVisible());
    auto* text = companion->findChild<QLabel*>(QStringLiteral("consentText"));
    ASSERT_NE(text, nullptr);
    // Shown once the question has stayed open a moment.
    ASSERT_TRUE(test::spinUntil([&] { return text->isVisible(); }));
    const QImage drawn = companion->grab().toImage();
    EXPECT_GT(drawn.pixelColor(drawn.width() / 2, drawn.height() - 20).alpha(), 200);
    EXPECT_EQ(text->text(), consentQuestionText(SessionKeys::Desktop::Gnome));
    EXPECT_GE(text->mapTo(companion, QPoint()).y(), 360) << "below the question's room";
    EXPECT_LE(std::abs(companion->geometry().center().x() - near.geometry().center().x()), 1);
    test::screenshot(companion, QStringLiteral("consent_companion"));

    askPasteConsentBeside(&near);  // clicked again while it is open
    EXPECT_EQ(asked, 1);

    desktop.answer(SessionKeys::Consent::Granted);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(consentCompanion(), nullptr);

    // Nothing to ask: nothing shows.
    askPasteConsentBeside(&near);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(consentCompanion(), nullptr);
}

// KDE answers without asking anything: the window the question would hang
// from comes and goes, and nothing of it is ever drawn.
TEST(ConsentCompanion, ADesktopThatAnswersAtOnceShowsNothing) {
    test::ManualTimeService time;
    test::ConsentQuestionDesktop desktop(SessionKeys::Desktop::Kde, SessionKeys::Trigger::Shortcut,
                                         SessionKeys::Consent::NotAsked);
    const int& asked = desktop.asked;

    askPasteConsentBeside(nullptr);
    QPointer<QWidget> companion = consentCompanion();
    ASSERT_NE(companion, nullptr);
    ASSERT_TRUE(test::spinUntil([&] { return asked == 1; }));
    auto* text = companion->findChild<QLabel*>(QStringLiteral("consentText"));
    ASSERT_NE(text, nullptr);
    const QImage drawn = companion->grab().toImage();
    EXPECT_FALSE(text->isVisible());
    EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, drawn.height() - 20).alpha(), 0)
        << "no card while the desktop may still answer at once";

    time.advance(std::chrono::milliseconds(250));
    EXPECT_FALSE(text->isVisible()) << "still within the desktop's moment to answer";
    desktop.answer(SessionKeys::Consent::Granted);
    time.advance(std::chrono::milliseconds(1000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(consentCompanion(), nullptr);
}

}  // namespace
}  // namespace pralo
