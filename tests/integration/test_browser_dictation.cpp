// Dictation into the browsers people dictate into most, with the real
// `tandril`: a page of web fields served on loopback (browser_kit.h) in
// Chromium and Firefox ESR, on the X11 desktop, KDE Plasma's Wayland session
// and GNOME's. Two dictations back to back, the first answered 1.5 s after
// its upload and the second pressed about 0.2 s after the first's release
// (so that its text is ready while the first is still on its way), land
// once each, in order, one space apart, in a textarea and a text input.
// Both browsers read a paste's text more than once (to check it, then to
// insert it): the second text must not replace the first on the clipboard
// in between.
//
// Each test prints the fields' texts ("[browser] ..." rows) and, for the
// figures of bench/back_to_back.sh, how long it took from the second release
// until both texts stood in the field ("[back-to-back] ..." rows).
#include <linux/input-event-codes.h>

#include <iostream>

#include <QElapsedTimer>

#include "integration/browser_kit.h"
#include "integration/end_to_end_fixture.h"
#include "integration/gnome_dictation_fixture.h"
#include "integration/wayland_end_to_end_fixture.h"

namespace pralo::test {
namespace {

const QString kBoth = QStringLiteral("The garden gate is open. The kettle is on.");

const QByteArray kFirstAnswer = R"({"text":"the garden gate is open period"})";
const QByteArray kSecondAnswer = R"({"text":"the kettle is on period"})";

QString fieldName(const QString& id) {
    return id == QLatin1String("area") ? QStringLiteral("textarea") : QStringLiteral("text input");
}

// What one pair of dictations did to one field.
struct Pair {
    QString text;          // the field afterwards
    qint64 landedMs = -1;  // from the second release to both texts in it
};

// Two dictations back to back into field `id` of `page` (emptied first):
// `dictate` records one (the trigger held, or toggled, around the speech
// it is given), `speech` makes the speech of some words.
Pair backToBack(FieldPage& page, const QString& id,
                const std::function<void(const QString& wav)>& dictate,
                const std::function<QString(const QString& words)>& speech) {
    Pair pair;
    const QString first = speech(QStringLiteral("the garden gate is open"));
    const QString second = speech(QStringLiteral("the kettle is on"));
    if (!page.setValue(id, QString())) {
        ADD_FAILURE() << "the field could not be emptied\n" << page.describe().toStdString();
        return pair;
    }
    dictate(first);
    spin(200);
    dictate(second);
    QElapsedTimer released;
    released.start();
    if (page.waitForValue(id, kBoth, 30000)) pair.landedMs = released.elapsed();
    // Anything that would still come (a text twice) comes with the restore.
    spin(1200);
    pair.text = page.value(id);
    return pair;
}

void tell(BrowserDesktop desktop, Browser browser, const QString& id, const Pair& pair) {
    QString shown = pair.text;
    shown.replace(u'\n', QStringLiteral("\\n"));
    std::cout << "[browser] " << desktopName(desktop).toStdString() << " | "
              << browserName(browser).toStdString() << " | " << fieldName(id).toStdString()
              << " | back to back | \"" << shown.toStdString() << "\"\n";
    if (pair.landedMs >= 0) {
        std::cout << "[back-to-back] " << desktopName(desktop).toStdString() << " "
                  << browserName(browser).toStdString() << " " << fieldName(id).toStdString() << " "
                  << pair.landedMs << " ms\n";
    }
}

const QStringList kFields = {QStringLiteral("area"), QStringLiteral("line")};

// Two dictations back to back into each field, one field after the other;
// every paste is taken, as the program's `log` says.
void backToBackInEachField(BrowserDesktop desktop, Browser browser, FieldPage& page,
                           const std::function<void(const QString& wav)>& dictate,
                           const std::function<QString(const QString& words)>& speech,
                           const std::function<QString()>& log) {
    for (const QString& id : kFields) {
        SCOPED_TRACE(fieldName(id).toStdString());
        const Pair pair = backToBack(page, id, dictate, speech);
        tell(desktop, browser, id, pair);
        EXPECT_EQ(pair.text, kBoth) << page.describe().toStdString() << log().toStdString();
    }
    EXPECT_EQ(log().count(QStringLiteral("[Pralo] CGEvent paste OK\n")), 2 * kFields.size())
        << log().toStdString();
    EXPECT_FALSE(log().contains(QStringLiteral("No application took"))) << log().toStdString();
}

std::string nameOf(const ::testing::TestParamInfo<Browser>& info) {
    return browserName(info.param).toStdString();
}

// --- X11 and KDE Plasma (Wayland) ---------------------------------------------

// The program, a browser on `kDesktop`'s page and the trigger held by
// `Desktop`'s own keyboard.
template <typename Desktop, BrowserDesktop kDesktop>
class BrowserOn : public Desktop, public ::testing::WithParamInterface<Browser> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Desktop::SetUp());
        if (this->IsSkipped()) return;
        answerInPairs(this->groq, kFirstAnswer, kSecondAnswer);
        ASSERT_NO_FATAL_FAILURE(this->writeSettings(R"({"smart_rewrite": false})"));
        ASSERT_TRUE(browser.start(this->GetParam(), kDesktop, page, this->environment))
            << page.describe().toStdString() << browser.log().toStdString();
        ASSERT_TRUE(this->startApp()) << this->appLog.toStdString();
        ASSERT_TRUE(this->waitForNoAppWindow(15000)) << this->appLog.toStdString();
        // On X11 no window manager hands the keyboard back from the ready notice.
        ASSERT_TRUE(browser.activate(page))
            << page.describe().toStdString() << this->describeAppWindows().toStdString();
    }
    void TearDown() override {
        browser.stop();
        Desktop::TearDown();
    }

    void backToBackInEachField() {
        pralo::test::backToBackInEachField(
            kDesktop, this->GetParam(), page,
            [this](const QString& wav) { this->dictateSpeech(wav); },
            [this](const QString& words) { return this->speech(words); },
            [this] { return this->appLog; });
    }

    FieldPage page;
    BrowserProcess browser;
};

using BrowserX11 = BrowserOn<EndToEnd, BrowserDesktop::X11>;

TEST_P(BrowserX11, TwoDictationsBackToBackLandOnceInOrderOneSpaceApart) {
    backToBackInEachField();
}

INSTANTIATE_TEST_SUITE_P(Browsers, BrowserX11,
                         ::testing::Values(Browser::Chromium, Browser::Firefox), nameOf);

// The browsers run as native Wayland clients, as they do on Plasma by
// default; the program's text reaches them through the compositor's
// data-control clipboard.
class BrowserKde : public BrowserOn<WaylandEndToEnd, BrowserDesktop::Kde> {
protected:
    BrowserKde() {
        triggerChord = {KEY_LEFTCTRL, KEY_LEFTALT, KEY_SPACE};
        shortcutToken = QStringLiteral("tandril");
    }
};

TEST_P(BrowserKde, TwoDictationsBackToBackLandOnceInOrderOneSpaceApart) {
    backToBackInEachField();
}

INSTANTIATE_TEST_SUITE_P(Browsers, BrowserKde,
                         ::testing::Values(Browser::Chromium, Browser::Firefox), nameOf);

// --- GNOME (Wayland) -----------------------------------------------------------

// The trigger is the toggle command on a shortcut of GNOME's own: a
// dictation ends at the chord's second press, which stands for the release
// here. The browsers are native Wayland clients; mutter passes them the
// program's text from Xwayland's clipboard.
class BrowserGnome : public GnomeDictation, public ::testing::WithParamInterface<Browser> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(GnomeDictation::SetUp());
        if (IsSkipped()) return;
        answerInPairs(groq, kFirstAnswer, kSecondAnswer);
        QFile settings(app.dataFolder() + QStringLiteral("/config.json"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(R"({"smart_rewrite": false})");
        settings.close();
        ASSERT_TRUE(browser.start(GetParam(), BrowserDesktop::Gnome, page))
            << page.describe().toStdString() << browser.log().toStdString();
        ASSERT_NO_FATAL_FAILURE(startAppWithKeys());
        ASSERT_TRUE(browser.activate(page)) << page.describe().toStdString();
    }
    void TearDown() override {
        browser.stop();
        GnomeDictation::TearDown();
    }

    FieldPage page;
    BrowserProcess browser;
};

TEST_P(BrowserGnome, TwoDictationsBackToBackLandOnceInOrderOneSpaceApart) {
    backToBackInEachField(
        BrowserDesktop::Gnome, GetParam(), page, [this](const QString& wav) { dictateSpeech(wav); },
        [this](const QString& words) { return speech(words); }, [this] { return app.log(); });
}

INSTANTIATE_TEST_SUITE_P(Browsers, BrowserGnome,
                         ::testing::Values(Browser::Chromium, Browser::Firefox), nameOf);

}  // namespace
}  // namespace pralo::test
