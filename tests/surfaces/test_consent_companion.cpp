// The card that stands beside the desktop's question about pressing keys: it
// comes with the question without taking the keyboard, follows the question
// wherever the window system shows it (below it, with room above the card
// where the question hangs from the card's window), gives the question the
// keyboard once, asks once however often it is clicked for, and goes with the
// answer.
#include <gtest/gtest.h>

#include <map>

#include <QAccessible>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QScreen>

#include "core/session_keys.h"
#include "platform/transient_windows.h"
#include "support/manual_time_service.h"
#include "support/session_keys_guard.h"
#include "support/spin.h"
#include "surfaces/consent_companion.h"
#include "surfaces_test_kit.h"

namespace pralo {
namespace {

// The window system as the card sees it: the test says where the question
// shows, as the server would report it.
class FakeTransientWindows : public TransientWindows {
public:
    FakeTransientWindows() { setShared(this); }
    ~FakeTransientWindows() override { setShared(nullptr); }

    class FakeWatch : public Watch {
    public:
        FakeWatch(FakeTransientWindows* owner, int id) : owner_(owner), id_(id) {}
        ~FakeWatch() override { owner_->watches_.erase(id_); }

    private:
        FakeTransientWindows* owner_;
        int id_;
    };

    std::unique_ptr<Watch> watch(quint64 parent, Changed changed) override {
        const int id = next_++;
        watches_[id] = {parent, std::move(changed)};
        return std::make_unique<FakeWatch>(this, id);
    }
    void focusChild(quint64 parent) override { focused.push_back(parent); }

    // The question shows at `frame` (none: it went), over the card's window.
    void show(std::optional<QRect> frame) {
        const auto watches = watches_;
        for (const auto& [id, entry] : watches) {
            if (watches_.count(id)) entry.second(frame);
        }
    }
    size_t watching() const { return watches_.size(); }
    quint64 parentOfFirst() const { return watches_.empty() ? 0 : watches_.begin()->second.first; }

    std::vector<quint64> focused;

private:
    std::map<int, std::pair<quint64, Changed>> watches_;
    int next_ = 1;
};

QLabel* cardText(QWidget* companion) {
    return companion->findChild<QLabel*>(QStringLiteral("consentText"));
}

// Whatever a test leaves open of the card goes with it.
class ConsentCompanion : public ::testing::Test {
protected:
    void TearDown() override {
        delete consentCompanion();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_F(ConsentCompanion, ComesWithoutTheKeyboardSaysWhatToAnswerAndGoesWithTheAnswer) {
    FakeTransientWindows windows;
    test::ConsentQuestionDesktop desktop(SessionKeys::Desktop::Gnome, SessionKeys::Trigger::Command,
                                         SessionKeys::Consent::Refused);
    const int& asked = desktop.asked;
    QWidget near;
    near.setGeometry(100, 20, 560, 500);
    near.show();

    askPasteConsentBeside(&near);
    QPointer<QWidget> companion = consentCompanion();
    ASSERT_NE(companion, nullptr);
    EXPECT_EQ(asked, 1) << "asked at once: nothing waits for a window to be active";
    EXPECT_TRUE(companion->isVisible());
    // It never takes the keyboard: the question has it.
    EXPECT_TRUE(companion->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(companion->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_FALSE(companion->isActiveWindow());
    EXPECT_EQ(windows.parentOfFirst(), companion->winId()) << "the question is followed";
    EXPECT_LE(std::abs(companion->geometry().center().x() - near.geometry().center().x()), 1);

    // To a screen reader: a window named by what it is about, no stop for
    // the keyboard, which tells nothing as it comes; the card in it is one
    // notification, named by its title (which labels it, so it is said once)
    // and told as it shows, its words after its name.
    const QString title = QStringLiteral("Tandril is asking your desktop");
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(companion);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), title);
    EXPECT_FALSE(window->state().focusable);
    auto* cardWidget = companion->findChild<QWidget*>(QStringLiteral("consentCard"));
    ASSERT_NE(cardWidget, nullptr);
    QLabel* text = cardText(companion);
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(cardWidget->isVisible()) << "not yet: told once it shows";
    ASSERT_TRUE(test::spinUntil([&] { return cardWidget->isVisible(); }))
        << "shown once the question has stayed open a moment";
    EXPECT_EQ(text->text(), consentQuestionText(SessionKeys::Desktop::Gnome));
    QAccessibleInterface* card = QAccessible::queryAccessibleInterface(cardWidget);
    EXPECT_EQ(card->role(), QAccessible::Notification);
    EXPECT_EQ(card->text(QAccessible::Name), title);
    QStringList told;
    bool titleLabelsTheCard = false;
    for (QLabel* label : cardWidget->findChildren<QLabel*>()) {
        QAccessibleInterface* line = QAccessible::queryAccessibleInterface(label);
        EXPECT_NE(line->role(), QAccessible::Notification) << "nothing told apart";
        bool labels = false;
        for (const auto& [other, relation] : line->relations(QAccessible::Labelled))
            labels |= other && other->object() == cardWidget;
        if (labels) {
            titleLabelsTheCard = label->text() == title;
            continue;
        }
        told << label->text();
    }
    EXPECT_TRUE(titleLabelsTheCard) << "its title names it";
    EXPECT_EQ(told, QStringList{consentQuestionText(SessionKeys::Desktop::Gnome)})
        << "after its name, its words alone";
    const QImage drawn = companion->grab().toImage();
    EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, drawn.height() - 20).alpha(), 255)
        << "opaque: nothing behind shows through its words";

    askPasteConsentBeside(&near);  // clicked again while it is open
    EXPECT_EQ(asked, 1);

    desktop.answer(SessionKeys::Consent::Granted);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(companion, nullptr);
    EXPECT_EQ(windows.watching(), 0u) << "the window system is no longer followed";

    // Nothing to ask: nothing shows.
    askPasteConsentBeside(&near);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(consentCompanion(), nullptr);
}

// Where the window system puts the question, the card goes just below it: a
// question that hangs from the top of the card's window (and moves with it)
// gets room above the card as tall as the question is, whatever its size; a
// question shown elsewhere takes the card along below it, or just above it
// where the screen has no room below (asked from the pill at the bottom).
// The question is given the keyboard once, whatever it does later.
TEST_F(ConsentCompanion, TheCardFollowsTheQuestionAndGivesItTheKeyboardOnce) {
    FakeTransientWindows windows;
    test::ConsentQuestionDesktop desktop(SessionKeys::Desktop::Gnome, SessionKeys::Trigger::Command,
                                         SessionKeys::Consent::NotAsked);
    askPasteConsentBeside(nullptr);
    QPointer<QWidget> companion = consentCompanion();
    ASSERT_NE(companion, nullptr);
    QLabel* text = cardText(companion);
    ASSERT_TRUE(test::spinUntil([&] { return text->isVisible(); }));
    const QRect start = companion->geometry();
    // Before the question shows, the window is the card alone.
    EXPECT_LT(start.height(), 200);

    struct Case {
        const char* name;
        QSize question;
        bool hanging;  // from the top of the card's window, centred on it
        bool low = false;  // elsewhere, at the bottom of the screen
    };
    const Case cases[] = {
        {"hanging, GNOME 43's size", {500, 300}, true},
        {"hanging, a taller question", {460, 420}, true},
        {"elsewhere", {500, 300}, false},
        {"elsewhere, at the bottom of the screen", {500, 300}, false, true},
        {"hanging again, small", {400, 180}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect window = companion->geometry();
        QRect question;
        if (c.hanging) {
            question =
                QRect(QPoint(window.center().x() - c.question.width() / 2 + 1, window.top() + 43),
                      c.question);
        } else if (c.low) {
            const QRect area = companion->screen()->availableGeometry();
            question = QRect(QPoint(20, area.bottom() + 1 - c.question.height()), c.question);
        } else {
            question = QRect(QPoint(20, 60), c.question);
        }
        windows.show(question);
        if (!c.hanging) {
            // Followed once it stays where it shows.
            EXPECT_EQ(companion->geometry(), window) << "not at once";
            ASSERT_TRUE(test::spinUntil([&] { return companion->geometry() != window; }));
        }
        const QRect card = companion->geometry();
        const QPoint textTop = text->mapTo(companion, QPoint(0, 0)) + card.topLeft();
        if (c.low) {
            EXPECT_LT(card.bottom(), question.top()) << "the card is above the question";
            EXPECT_GT(card.bottom(), question.top() - 30) << "and close to it";
        } else {
            EXPECT_GT(textTop.y(), question.bottom()) << "the card's words are below the question";
            EXPECT_LT(textTop.y(), question.bottom() + 60) << "and close to it";
        }
        EXPECT_LE(std::abs(card.center().x() - question.center().x()), 1);
        if (c.hanging) {
            EXPECT_EQ(card.top(), window.top()) << "the question hangs on";
        }
        test::screenshot(
            companion,
            QStringLiteral("consent_companion_%1")
                .arg(QString::fromLatin1(c.name).replace(' ', '_').remove(',').remove('\'')));
    }
    ASSERT_EQ(windows.focused.size(), 1u) << "the question gets the keyboard once";
    EXPECT_EQ(windows.focused.front(), companion->winId());

    windows.show(std::nullopt);  // the question went: the card waits for the answer
    EXPECT_NE(consentCompanion(), nullptr);
    desktop.answer(SessionKeys::Consent::Refused);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(companion, nullptr);
}

// GNOME maps the question where it falls first and hangs it from the card's
// window a moment later: the card stays where it was put, never chasing that
// first place (which took the question along to the screen's corner).
TEST_F(ConsentCompanion, AQuestionMappedWhereItFallsFirstDoesNotTakeTheCardAway) {
    FakeTransientWindows windows;
    test::ConsentQuestionDesktop desktop(SessionKeys::Desktop::Gnome, SessionKeys::Trigger::Command,
                                         SessionKeys::Consent::NotAsked);
    askPasteConsentBeside(nullptr);
    QPointer<QWidget> companion = consentCompanion();
    ASSERT_NE(companion, nullptr);
    const QRect placed = companion->geometry();
    windows.show(QRect(0, 0, 500, 300));  // where it falls
    const QRect hanging(QPoint(placed.center().x() - 250, placed.top() + 43), QSize(500, 300));
    windows.show(hanging);  // a moment later, over the card's window
    test::spin(800);
    EXPECT_EQ(companion->geometry().topLeft(), placed.topLeft());
    EXPECT_GT(companion->geometry().height(), hanging.bottom() - placed.top())
        << "room for the question above the card";
    desktop.answer(SessionKeys::Consent::Granted);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(companion, nullptr);
}

// Asked from a window the person works in (the onboarding's keys card, the
// home window's Settings), the card and the question hanging from it go
// beside that window, never over its controls: where the screen has no room
// beside it, the window and the card stand side by side in the middle, and
// the window goes back once the card has gone.
TEST_F(ConsentCompanion, BesideTheWindowItWasAskedFromNotOverItsControls) {
    const QRect area(0, 32, 1280, 768);
    const QSize card(520, 120);
    struct Case {
        const char* name;
        QRect window;
        QPoint expectedCard;
        std::optional<QPoint> windowMovedTo;
    };
    const Case cases[] = {
        {"room on the right", QRect(20, 60, 560, 720), QPoint(596, 60), std::nullopt},
        {"room on the left", QRect(700, 60, 560, 720), QPoint(164, 60), std::nullopt},
        {"centred: side by side", QRect(360, 40, 560, 720), QPoint(668, 40), QPoint(92, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CompanionPlacement placement = companionPlacement(area, c.window, std::nullopt, card);
        EXPECT_EQ(placement.card, c.expectedCard);
        EXPECT_EQ(placement.windowMovedTo, c.windowMovedTo);
        const QRect window =
            placement.windowMovedTo ? QRect(*placement.windowMovedTo, c.window.size()) : c.window;
        EXPECT_FALSE(window.intersects(QRect(placement.card, QSize(520, 400))))
            << "nothing of the card, nor of a question hanging from it, over the window";
    }
    // A screen too narrow for both: over the window's top, as for a notice.
    const CompanionPlacement narrow =
        companionPlacement(QRect(0, 0, 800, 600), QRect(120, 0, 560, 600), std::nullopt, card);
    EXPECT_FALSE(narrow.windowMovedTo.has_value());
    EXPECT_EQ(narrow.card, QPoint(139, 0));

    // The real window: moved aside while the card shows, back when it goes.
    FakeTransientWindows windows;
    test::ConsentQuestionDesktop desktop(SessionKeys::Desktop::Gnome, SessionKeys::Trigger::Command,
                                         SessionKeys::Consent::NotAsked);
    QWidget keysCard;
    keysCard.setWindowTitle(QStringLiteral("Tandril"));
    // Narrow enough for the test screen (800 wide) to hold both side by side.
    keysCard.setFixedSize(200, 400);
    const QRect screen = keysCard.screen()->availableGeometry();
    ASSERT_GE(screen.width(), 200 + kBesideGap + 520);
    keysCard.move(screen.center().x() - 100, screen.top() + 20);
    keysCard.show();
    const QPoint before = keysCard.frameGeometry().topLeft();
    askPasteConsentBeside(&keysCard);
    QPointer<QWidget> companion = consentCompanion();
    ASSERT_NE(companion, nullptr);
    EXPECT_FALSE(keysCard.frameGeometry().intersects(companion->geometry()))
        << keysCard.frameGeometry().x() << " " << companion->geometry().x();
    // GNOME puts the question right next to the window (the first place free
    // of it): the card, wider than the question, goes below it and still
    // clear of the window.
    const QRect moved = keysCard.frameGeometry();
    const QRect question(moved.right() + 1, moved.top(), 500, 300);
    const QRect placed = companion->geometry();
    windows.show(question);
    ASSERT_TRUE(test::spinUntil([&] { return companion->geometry() != placed; }));
    EXPECT_FALSE(keysCard.frameGeometry().intersects(companion->geometry()))
        << companion->geometry().x();
    EXPECT_LE(std::abs(companion->geometry().center().x() - question.center().x()), 24);
    EXPECT_GT(companion->geometry().top(), question.bottom());
    desktop.answer(SessionKeys::Consent::Granted);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(companion, nullptr);
    EXPECT_EQ(keysCard.frameGeometry().topLeft(), before) << "back where it was";
}

// KDE answers without asking anything: the window the question would hang
// from comes and goes, and nothing of it is ever drawn.
TEST_F(ConsentCompanion, ADesktopThatAnswersAtOnceShowsNothing) {
    test::ManualTimeService time;
    test::ConsentQuestionDesktop desktop(SessionKeys::Desktop::Kde, SessionKeys::Trigger::Shortcut,
                                         SessionKeys::Consent::NotAsked);
    const int& asked = desktop.asked;

    askPasteConsentBeside(nullptr);
    QPointer<QWidget> companion = consentCompanion();
    ASSERT_NE(companion, nullptr);
    EXPECT_EQ(asked, 1);
    auto* text = cardText(companion);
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
