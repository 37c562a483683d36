// The sign-in step against the real sign-in managers, with loopback Google
// endpoints, a loopback backend for Apple's status and a browser stand-in.
#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QUrlQuery>

#include "support/layout_activity.h"
#include "surfaces/keyboard_focus.h"
#include "ui/onboarding/login_step.h"
#include "ui/onboarding/onboarding_marker.h"
#include "ui_onboarding/onboarding_test_kit.h"

using namespace pralo;
using namespace pralo::test;
using namespace std::chrono_literals;

namespace {

// A desktop where no browser takes a page, for as long as it lives.
struct NoBrowser : UrlOpener {
    NoBrowser() { UrlOpener::setShared(this); }
    ~NoBrowser() override {
        if (UrlOpener::shared() == this) UrlOpener::setShared(previous);
    }
    void checkCanOpen(const QUrl&, Answer answer) override {
        ++asked;
        answer(false);
    }
    bool open(const QUrl&) override {
        ADD_FAILURE() << "nothing may be handed over";
        return false;
    }
    UrlOpener* previous = UrlOpener::shared();
    int asked = 0;
};

// A desktop whose browser check takes its time: each answer is given by the
// test, later.
struct SlowBrowserCheck : UrlOpener {
    SlowBrowserCheck() { UrlOpener::setShared(this); }
    ~SlowBrowserCheck() override {
        if (UrlOpener::shared() == this) UrlOpener::setShared(previous);
    }
    void checkCanOpen(const QUrl&, Answer answer) override { pending.push_back(std::move(answer)); }
    bool open(const QUrl& url) override {
        opened << url;
        return true;
    }
    // Gives the oldest check its answer.
    void answer(bool possible) {
        ASSERT_FALSE(pending.empty());
        Answer first = std::move(pending.front());
        pending.erase(pending.begin());
        first(possible);
    }
    UrlOpener* previous = UrlOpener::shared();
    std::vector<Answer> pending;
    QList<QUrl> opened;
};

class LoginStepTest : public OnboardingTest {
protected:
    std::unique_ptr<OnboardingView> openSignIn() {
        auto view = open({});
        settle(view.get());
        step = qobject_cast<LoginStep*>(view->stepView());
        EXPECT_NE(step, nullptr);
        return view;
    }
    LoginFlow& flow() { return step->flow(); }
    // Apple's status is asked for every 2 s of (virtual) time. The clock goes
    // on in short steps, each followed by a look: an answer handled while it
    // advances is seen before what follows it 0.1 s later (a sign-in replaces
    // the step, which deletes it).
    bool pollApple(const std::function<bool()>& until) {
        for (int i = 0; i < 40 && !until(); ++i) {
            for (int tick = 0; tick < 20 && !until(); ++tick) time.advance(25ms);
            if (!until()) spinUntil([] { return false; }, 20);
        }
        return until();
    }
    LoginStep* step = nullptr;
};

// How many pixels of two pictures of the same size differ by more than 2 in
// a channel.
int differingPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return a.width() * a.height() + 1;
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x)
            count += !near(a.pixelColor(x, y), b.pixelColor(x, y), 2);
    }
    return count;
}

}  // namespace

namespace {

// How a "G" on a white badge looks: how much ink it lays down (in full-ink
// pixels) and the size of its body.
struct BadgeLetter {
    double ink = 0;
    QSize body;
};

// The letter in the middle of a white badge whose top left is `at`: the ink
// is how far each pixel is from white towards the letter's blue.
BadgeLetter letterOn(const QImage& picture, QPoint at) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    BadgeLetter letter;
    QRect body;
    // The badge's middle, inside its circle, holds the whole letter.
    for (int y = at.y() + 4; y < at.y() + 20; ++y) {
        for (int x = at.x() + 4; x < at.x() + 20; ++x) {
            const double ink = (255 - qRed(image.pixel(x, y))) / (255.0 - 66);
            letter.ink += ink;
            if (ink > 0.5) body |= QRect(x, y, 1, 1);
        }
    }
    letter.body = body.size();
    return letter;
}

// The badge as the button paints it, drawn in `font`.
BadgeLetter letterIn(const QFont& font) {
    QImage badge(24, 24, QImage::Format_RGB32);
    badge.fill(OnboardingPalette::accent());
    QPainter painter(&badge);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(0, 0, 24, 24));
    painter.setFont(font);
    painter.setPen(QColor::fromRgbF(0.26f, 0.52f, 0.96f));
    painter.drawText(QRectF(0, 0, 24, 24), Qt::AlignCenter, QStringLiteral("G"));
    painter.end();
    return letterOn(badge, QPoint(0, 0));
}

// How unlike two letters look: the share of ink they differ by, and a
// twentieth for each pixel their bodies differ by (a letter placed between
// pixels may look a pixel wider).
double unlike(const BadgeLetter& a, const BadgeLetter& b) {
    return std::abs(a.ink - b.ink) / std::max(a.ink, b.ink) +
           0.05 * (std::abs(a.body.width() - b.body.width()) +
                   std::abs(a.body.height() - b.body.height()));
}

}  // namespace

// The "G" on the Google button is painted in the application's own face,
// bold, at 16 px, never in whatever face an empty family falls to: the letter
// on the painted button looks like a "G" in that face and unlike one in any
// other face here.
TEST(SignInButton, TheGoogleBadgeLetterIsInTheApplicationsFace) {
    SignInButton button(SignInButton::Provider::Google);
    const QImage painted = screenshot(&button, QStringLiteral("sign_in_google_button"))
                               .convertToFormat(QImage::Format_RGB32);
    // The badge is the white circle left of the title: its left-most white.
    int left = painted.width();
    int top = painted.height();
    for (int y = 0; y < painted.height(); ++y) {
        for (int x = 0; x < painted.width(); ++x) {
            const QRgb pixel = painted.pixel(x, y);
            if (qRed(pixel) > 250 && qGreen(pixel) > 250 && qBlue(pixel) > 250) {
                left = std::min(left, x);
            }
        }
    }
    for (int y = 0; y < painted.height() && top == painted.height(); ++y) {
        const QRgb pixel = painted.pixel(left + 12, y);
        if (qRed(pixel) > 250 && qGreen(pixel) > 250 && qBlue(pixel) > 250) top = y;
    }
    ASSERT_LT(left, painted.width() / 2) << "the badge is painted";
    // Its circle spans 24 px; the outermost pixels are only partly white.
    const BadgeLetter onButton = letterOn(painted, QPoint(left - 1, top - 1));
    EXPECT_GT(onButton.ink, 20) << "a letter is painted on the badge";

    const QFont face = styleFont(FontWeight::Bold, 16);
    const BadgeLetter inFace = letterIn(face);
    EXPECT_LT(unlike(onButton, inFace), 0.12);

    QStringList others;
    const QString ours = QFontInfo(face).family();
    for (const QString& family :
         {QFontInfo(QFont()).family(), QStringLiteral("DejaVu Sans"),
          QStringLiteral("DejaVu Serif"), QStringLiteral("WenQuanYi Micro Hei")}) {
        QFont other(family);
        other.setPixelSize(16);
        other.setBold(true);
        if (QFontInfo(other).family() == ours || others.contains(QFontInfo(other).family())) {
            continue;
        }
        others << QFontInfo(other).family();
        SCOPED_TRACE(QFontInfo(other).family().toStdString());
        const BadgeLetter inOther = letterIn(other);
        EXPECT_GT(unlike(inFace, inOther), 0.2) << "the two faces' letters tell apart";
        EXPECT_LT(unlike(onButton, inFace), unlike(onButton, inOther));
    }
    EXPECT_FALSE(others.isEmpty()) << "another face to tell the letter from";
}

TEST_F(LoginStepTest, RevealsInStagesAndShowsTheVersion) {
    auto view = openSignIn();
    EXPECT_EQ(labelText(step, "version"), QStringLiteral("v?"));
    EXPECT_EQ(labelText(step, "caption"), QStringLiteral("Sign in to get started"));
    EXPECT_EQ(flow().appearance(), LoginFlow::Appearance::Ready);
    // Right after it came, only the first stage has begun.
    const QImage early = screenshot(view.get(), QStringLiteral("sign_in_revealing"));
    EXPECT_TRUE(near(pixelAt(early, 280, 560), OnboardingPalette::bg()))
        << "the buttons are not there yet";
    finishAnimations(view.get());
    const QImage image = screenshot(view.get(), QStringLiteral("sign_in_ready"));
    EXPECT_TRUE(near(pixelAt(image, 160, 0), OnboardingPalette::bg()));

    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
    EXPECT_EQ(LoginFlow::versionLine(), QStringLiteral("v1.2.3"));
}

TEST_F(LoginStepTest, GoogleSignInReportsTheUserAndMovesOnToTheDemo) {
    auto view = openSignIn();
    finishAnimations(view.get());
    browser.setFollowOpenedUrls(false);
    click(step, QStringLiteral("googleButton"));
    EXPECT_EQ(flow().appearance(), LoginFlow::Appearance::Waiting);
    EXPECT_EQ(labelText(step, "waitingText"), QStringLiteral("Waiting for Google sign-in..."));
    EXPECT_FALSE(child(step, QStringLiteral("googleButton"))->isVisible())
        << "no second sign-in while one runs";
    ASSERT_TRUE(spinUntil([&] { return !browser.openedUrls().isEmpty(); }));
    screenshot(view.get(), QStringLiteral("sign_in_waiting_google"));

    // The user consents in the browser, which follows the redirect to the listener.
    browser.visit(browser.openedUrls().first());
    ASSERT_TRUE(spinUntil([&] { return !flow().isLoading(); }));
    EXPECT_EQ(logins, QStringList{"ada@example.com|Ada Lovelace"});
    EXPECT_TRUE(logged().contains("[Pralo] Login success (Google): ada@example.com\n"));
    EXPECT_EQ(keychainItem("google_user_email"), QStringLiteral("ada@example.com"));
    EXPECT_TRUE(keychainItem("google_refresh_token").has_value());

    // 0.1 s later the welcome demo follows.
    time.advance(99ms);
    EXPECT_EQ(view->state().step(), 0);
    time.advance(1ms);
    EXPECT_EQ(view->state().step(), 1);
    EXPECT_EQ(view->state().stepTransition().durationMs, 300);
    settle(view.get());
    EXPECT_EQ(view->stepView()->objectName(), QStringLiteral("WelcomeStep"));
    EXPECT_EQ(finishes, 0);
}

// From the moment a sign-in succeeds until the step is gone, the page holds
// still: its logo, headline and subtitle stay where they were while it
// waited, on the live page during the 0.1 s before the step changes, and in
// the picture of it that fades out over the welcome demo.
TEST_F(LoginStepTest, ThePageHoldsStillAsItLeaves) {
    const char* const parts[] = {"appIcon", "headline", "subtitle"};
    for (const char* provider : {"googleButton", "appleButton"}) {
        SCOPED_TRACE(provider);
        logins.clear();
        backend.setAppleStatusForAll(
            QJsonObject{{"status", "ok"}, {"email", "grace@example.com"}, {"name", "Grace"}});
        browser.setFollowOpenedUrls(false);
        auto view = openSignIn();
        finishAnimations(view.get());
        const bool google = QString(provider) == "googleButton";
        const int opened = browser.openedUrls().size();
        click(step, provider);
        if (google) {
            ASSERT_TRUE(spinUntil([&] { return browser.openedUrls().size() > opened; }));
        }

        // Where each part lies and how it looks while the sign-in runs.
        QWidget* area = child(view.get(), QStringLiteral("stepArea"));
        const auto where = [&](const char* name) {
            QWidget* part = child(step, name);
            return QRect(part->mapTo(area, QPoint()), part->size());
        };
        const auto look = [&](const QImage& picture, const QRect& rect) {
            return picture.copy(rect).convertToFormat(QImage::Format_RGB32);
        };
        // The step area as the window shows it, on the window's background.
        const auto onScreen = [&] {
            return view->grab(QRect(area->mapTo(view.get(), QPoint()), area->size())).toImage();
        };
        const QImage waiting = onScreen();
        QHash<QString, QRect> places;
        for (const char* name : parts) places[name] = where(name);

        const auto holdsStill = [&](const QImage& picture, const char* when) {
            SCOPED_TRACE(when);
            for (const char* name : parts) {
                EXPECT_EQ(differingPixels(look(picture, places[name]), look(waiting, places[name])),
                          0)
                    << name << " looks as it did";
            }
        };

        if (google) {
            browser.visit(browser.openedUrls().last());
            ASSERT_TRUE(spinUntil([&] { return flow().isSignedIn(); }));
        } else {
            ASSERT_TRUE(pollApple([&] { return flow().isSignedIn(); }));
        }
        ASSERT_EQ(logins.size(), 1);
        // The 0.1 s before the step changes, in steps of 25 ms.
        for (int elapsed = 0; elapsed < 100; elapsed += 25) {
            SCOPED_TRACE(elapsed);
            QCoreApplication::sendPostedEvents();
            for (const char* name : parts) EXPECT_EQ(where(name), places[name]) << name;
            holdsStill(onScreen(), "on the live page");
            time.advance(25ms);
        }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
        ASSERT_EQ(view->state().step(), 1);

        // The page is gone; its picture fades out where it was.
        QLabel* picture = nullptr;
        for (QLabel* each : area->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
            if (!each->pixmap().isNull()) picture = each;
        }
        ASSERT_NE(picture, nullptr);
        auto* fade = picture->findChild<QPropertyAnimation*>();
        ASSERT_NE(fade, nullptr);
        for (int elapsed : {0, 100, 200}) {
            fade->setCurrentTime(elapsed);
            EXPECT_EQ(picture->geometry(), area->rect());
            QImage onPage(picture->size(), QImage::Format_RGB32);
            onPage.fill(OnboardingPalette::bg());
            QPainter(&onPage).drawPixmap(0, 0, picture->pixmap());
            holdsStill(onPage, "in the fading picture");
        }
        // Half-way, with the welcome demo fading in beneath.
        fade->setCurrentTime(150);
        if (auto* fadeIn = view->stepView()->findChild<QPropertyAnimation*>()) {
            fadeIn->setCurrentTime(150);
        }
        screenshot(view.get(),
                   QStringLiteral("sign_in_leaving_%1").arg(google ? "google" : "apple"));
        settle(view.get());
        EXPECT_EQ(view->stepView()->objectName(), QStringLiteral("WelcomeStep"));
    }
}

TEST_F(LoginStepTest, AReturningUserIsDoneRightAfterSigningIn) {
    ASSERT_TRUE(markOnboarded());
    backend.setAppleStatusForAll(
        QJsonObject{{"status", "ok"}, {"email", "grace@example.com"}, {"name", "Grace"}});
    auto view = openSignIn();
    EXPECT_EQ(labelText(step, "caption"), QStringLiteral("Sign in to continue"));
    click(step, QStringLiteral("appleButton"));
    EXPECT_EQ(labelText(step, "waitingText"), QStringLiteral("Waiting for Apple sign-in..."));
    ASSERT_TRUE(pollApple([&] { return !logins.isEmpty(); }));
    EXPECT_EQ(logins, QStringList{"grace@example.com|Grace"});
    time.advance(100ms);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(view->state().step(), 0) << "no demo for a returning user";
}

TEST_F(LoginStepTest, AppleOutcomesAndTheirTexts) {
    struct Case {
        const char* name;
        QJsonObject answer;
        QString logLine;
        std::optional<QString> error;
        QString login;
    };
    const Case cases[] = {
        {"success without e-mail", QJsonObject{{"status", "ok"}},
         "[Pralo] Login success (Apple): (no email)\n", std::nullopt, "|User"},
        {"backend error", QJsonObject{{"status", "error"}, {"error", "Account disabled"}},
         "[Pralo] Apple login failed: Account disabled\n", "Account disabled", ""},
        {"error without text", QJsonObject{{"status", "error"}},
         "[Pralo] Apple login failed: Login failed\n", "Login failed", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logins.clear();
        backend.setAppleStatusForAll(c.answer);
        auto view = openSignIn();
        click(step, QStringLiteral("appleButton"));
        ASSERT_TRUE(pollApple([&] { return !flow().isLoading(); }));
        EXPECT_TRUE(logged().contains(c.logLine)) << logged().toStdString();
        EXPECT_EQ(flow().errorMessage(), c.error);
        if (c.error) {
            EXPECT_EQ(flow().appearance(), LoginFlow::Appearance::Failed);
            EXPECT_EQ(labelText(step, "error"), *c.error);
            EXPECT_TRUE(child(step, QStringLiteral("tryAgain"))->isVisible());
            EXPECT_TRUE(logins.isEmpty());
        } else {
            EXPECT_EQ(logins, QStringList{c.login});
        }
    }
}

TEST_F(LoginStepTest, FailuresShowTheirDescriptionAndTryAgainStartsGoogle) {
    google.setTokenAnswer(FakeReply::json(400, R"({"error":"invalid_grant"})"));
    browser.setFollowOpenedUrls(true);
    auto view = openSignIn();
    click(step, QStringLiteral("googleButton"));
    ASSERT_TRUE(spinUntil([&] { return !flow().isLoading(); }));
    EXPECT_EQ(flow().errorMessage(), QStringLiteral("Failed to exchange code for tokens"));
    EXPECT_TRUE(logged().contains("[Pralo] Login failed: Failed to exchange code for tokens\n"));
    finishAnimations(view.get());
    const QImage image = screenshot(view.get(), QStringLiteral("sign_in_failed"));
    Q_UNUSED(image);

    // "Try again" is always Google's, also after Apple failed.
    google.setTokenAnswer(std::nullopt);
    browser.setFollowOpenedUrls(false);
    backend.setAppleStatusForAll(QJsonObject{{"status", "error"}, {"error", "Nope"}});
    click(step, QStringLiteral("appleButton"));
    ASSERT_TRUE(pollApple([&] { return !flow().isLoading(); }));
    EXPECT_EQ(flow().errorMessage(), QStringLiteral("Nope"));
    click(step, QStringLiteral("tryAgain"));
    EXPECT_EQ(flow().loadingProvider(), QStringLiteral("google"));
    EXPECT_EQ(labelText(step, "waitingText"), QStringLiteral("Waiting for Google sign-in..."));
    EXPECT_FALSE(flow().errorMessage().has_value()) << "a new sign-in clears the error";
}

TEST_F(LoginStepTest, CancelBringsTheButtonsBack) {
    auto view = openSignIn();
    finishAnimations(view.get());

    // Apple: back to the buttons, and no later answer changes anything.
    backend.setAppleStatusForAll(QJsonObject{{"status", "ok"}, {"email", "late@example.com"}});
    click(step, QStringLiteral("appleButton"));
    screenshot(view.get(), QStringLiteral("sign_in_waiting_apple"));
    click(step, QStringLiteral("cancel"));
    EXPECT_EQ(flow().appearance(), LoginFlow::Appearance::Ready);
    pollApple([] { return false; });
    EXPECT_EQ(flow().appearance(), LoginFlow::Appearance::Ready);
    EXPECT_TRUE(logins.isEmpty());
    EXPECT_EQ(view->state().step(), 0);

    // Google: the buttons at once, then "Login cancelled" and "Try again".
    click(step, QStringLiteral("googleButton"));
    click(step, QStringLiteral("cancel"));
    EXPECT_FALSE(flow().isLoading());
    EXPECT_TRUE(child(step, QStringLiteral("googleButton"))->isVisible());
    ASSERT_TRUE(spinUntil([&] { return flow().errorMessage().has_value(); }));
    EXPECT_EQ(flow().errorMessage(), QStringLiteral("Login cancelled"));
    EXPECT_TRUE(child(step, QStringLiteral("tryAgain"))->isVisible());
}

// The sign-in block holds still: pressing a sign-in button, Cancel, the
// failure that follows a cancelled Google sign-in and the address shown when
// no browser opens change only what shows in the sign-in area, which starts
// where the caption above the buttons starts. With the buttons the page sits
// in the middle of the window.
TEST_F(LoginStepTest, TheSignInBlockHoldsStillWhateverTheAreaShows) {
    auto view = openSignIn();
    finishAnimations(view.get());
    QWidget* area = child(view.get(), QStringLiteral("stepArea"));
    const char* const parts[] = {"appIcon", "headline", "subtitle"};
    const auto where = [&](const char* name) {
        QWidget* part = child(step, name);
        return QRect(part->mapTo(area, QPoint()), part->size());
    };
    QHash<QString, QRect> places;
    for (const char* name : parts) places[name] = where(name);
    const int areaTop = where("buttonBlock").top();
    // As much room above the logo as below the buttons, down to the version.
    const int below = where("version").top() - where("buttonBlock").bottom() - 1;
    EXPECT_NEAR(places["appIcon"].top(), below, 1) << "centred with the buttons";
    screenshot(view.get(), QStringLiteral("sign_in_holds_still_ready"));

    const auto holdsStill = [&](const char* when, const char* block) {
        SCOPED_TRACE(when);
        QCoreApplication::sendPostedEvents();
        for (const char* name : parts) EXPECT_EQ(where(name), places[name]) << name;
        EXPECT_EQ(where(block).top(), areaTop) << block;
        screenshot(view.get(), QStringLiteral("sign_in_holds_still_") +
                                   QString::fromLatin1(when).replace(' ', '_'));
    };
    click(step, QStringLiteral("appleButton"));
    holdsStill("waiting for apple", "waitingBlock");
    click(step, QStringLiteral("cancel"));
    holdsStill("apple cancelled", "buttonBlock");

    browser.setFollowOpenedUrls(false);
    click(step, QStringLiteral("googleButton"));
    holdsStill("waiting for google", "waitingBlock");
    click(step, QStringLiteral("cancel"));
    holdsStill("google cancelled", "buttonBlock");
    ASSERT_TRUE(spinUntil([&] { return flow().errorMessage().has_value(); }));
    EXPECT_TRUE(child(step, QStringLiteral("tryAgain"))->isVisible());
    holdsStill("login cancelled shown", "buttonBlock");

    NoBrowser none;
    click(step, QStringLiteral("tryAgain"));
    ASSERT_TRUE(spinUntil([&] { return flow().addressToOpen().has_value(); }));
    holdsStill("address to open", "waitingBlock");
    click(step, QStringLiteral("cancel"));
}

TEST_F(LoginStepTest, ACancelledGoogleAnswerDoesNotSpoilANewerAppleSignIn) {
    auto view = openSignIn();
    click(step, QStringLiteral("googleButton"));
    click(step, QStringLiteral("cancel"));
    click(step, QStringLiteral("appleButton"));  // before the cancelled answer arrives
    spinUntil([] { return false; }, 200);
    EXPECT_EQ(flow().appearance(), LoginFlow::Appearance::Waiting);
    EXPECT_EQ(flow().loadingProvider(), QStringLiteral("apple"));
    click(step, QStringLiteral("cancel"));
}

// No browser takes the consent page (none installed, no desktop handler): the
// step says so and shows the address, to be selected, copied and opened by
// hand; the sign-in completes once it is.
TEST_F(LoginStepTest, WithoutABrowserTheStepShowsTheAddressToOpen) {
    NoBrowser none;
    auto view = openSignIn();
    finishAnimations(view.get());
    click(step, QStringLiteral("googleButton"));
    ASSERT_TRUE(spinUntil([&] { return flow().addressToOpen().has_value(); }));
    EXPECT_EQ(none.asked, 1);
    const QString address = *flow().addressToOpen();
    EXPECT_TRUE(address.startsWith(google.authUrl() + "?")) << address.toStdString();
    EXPECT_TRUE(child(step, QStringLiteral("noBrowser"))->isVisible());
    EXPECT_EQ(labelText(step, "waitingText"), QStringLiteral("Waiting for Google sign-in..."));
    auto* box = child<QPlainTextEdit>(step, QStringLiteral("signInAddress"));
    EXPECT_EQ(box->toPlainText(), address);
    EXPECT_TRUE(box->isReadOnly());
    EXPECT_TRUE(box->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(box->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("sign_in_no_browser"));
    // The long address in its 80-high box: it stays still, and what does not
    // fit scrolls.
    LayoutActivity activity;
    activity.watch(box);
    activity.settleThenCount(15s, 500ms);
    EXPECT_EQ(activity.showsAndHides, 0);
    EXPECT_EQ(activity.layoutRequests, 0);
    auto* indicator = box->findChild<QScrollBar*>(QStringLiteral("overlayScrollBar"));
    ASSERT_TRUE(indicator);
    EXPECT_EQ(indicator->isVisible(), box->verticalScrollBar()->maximum() > 0);

    click(step, QStringLiteral("copyAddress"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), address);
    EXPECT_FALSE(logged().contains(QStringLiteral("code_challenge")))
        << "the address with its query stays out of the log";

    // The user opens it by hand; the listener is still there for it.
    UrlOpener::setShared(&browser);
    browser.visit(QUrl(address));
    ASSERT_TRUE(spinUntil([&] { return !flow().isLoading(); }));
    EXPECT_EQ(logins, QStringList{"ada@example.com|Ada Lovelace"});
    EXPECT_FALSE(flow().addressToOpen().has_value());
    // The page holds still as it leaves, the address on it.
    EXPECT_TRUE(child(step, QStringLiteral("noBrowser"))->isVisible());
    time.advance(LoginFlow::kExitDelay);
    settle(view.get());
    EXPECT_EQ(stepViewType(*view), QStringLiteral("WelcomeStep"));
}

TEST_F(LoginStepTest, WithoutABrowserAppleSignInShowsItsAddressAndKeepsPolling) {
    NoBrowser none;
    auto view = openSignIn();
    finishAnimations(view.get());
    click(step, QStringLiteral("appleButton"));
    ASSERT_TRUE(spinUntil([&] { return flow().addressToOpen().has_value(); }));
    EXPECT_EQ(none.asked, 1);
    const QUrl address(*flow().addressToOpen());
    const QUrl expected = AppleAuthManager::authorizationUrl(QStringLiteral("any"));
    EXPECT_EQ(address.adjusted(QUrl::RemoveQuery), expected.adjusted(QUrl::RemoveQuery));
    EXPECT_TRUE(child(step, QStringLiteral("noBrowser"))->isVisible());
    EXPECT_EQ(labelText(step, "waitingText"), QStringLiteral("Waiting for Apple sign-in..."));
    EXPECT_EQ(child<QPlainTextEdit>(step, QStringLiteral("signInAddress"))->toPlainText(),
              *flow().addressToOpen());
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("sign_in_no_browser_apple"));

    // The page opened by hand signs in; the polls that kept going hear it.
    backend.setAppleStatusForAll(
        QJsonObject{{"status", "ok"}, {"email", "grace@example.com"}, {"name", "Grace"}});
    ASSERT_TRUE(pollApple([&] { return !logins.isEmpty(); }));
    EXPECT_EQ(logins, QStringList{"grace@example.com|Grace"});
    EXPECT_FALSE(flow().addressToOpen().has_value());
    // The page holds still as it leaves, the address on it.
    EXPECT_TRUE(child(step, QStringLiteral("noBrowser"))->isVisible());
    time.advance(LoginFlow::kExitDelay);
    settle(view.get());
    EXPECT_EQ(stepViewType(*view), QStringLiteral("WelcomeStep"));
}

// Finding a browser can take a moment (the desktop's handler database): the
// step waits without blocking and without the address meanwhile, and the
// answer, whenever it comes, goes to the sign-in it belongs to, with the
// window still there or not.
TEST_F(LoginStepTest, TheBrowserCheckNeverHoldsTheStepUp) {
    SlowBrowserCheck slow;
    auto view = openSignIn();
    finishAnimations(view.get());
    click(step, QStringLiteral("googleButton"));
    ASSERT_TRUE(spinUntil([&] { return slow.pending.size() == 1; }));
    EXPECT_EQ(flow().appearance(), LoginFlow::Appearance::Waiting);
    EXPECT_EQ(labelText(step, "waitingText"), QStringLiteral("Waiting for Google sign-in..."));
    EXPECT_FALSE(flow().addressToOpen().has_value());
    EXPECT_FALSE(child(step, QStringLiteral("noBrowser"))->isVisible());
    // No browser after all: now the address shows.
    slow.answer(false);
    ASSERT_TRUE(spinUntil([&] { return flow().addressToOpen().has_value(); }));
    EXPECT_TRUE(slow.opened.isEmpty());

    // A browser found after the sign-in was cancelled opens nothing.
    click(step, QStringLiteral("cancel"));
    ASSERT_TRUE(spinUntil([&] { return flow().errorMessage().has_value(); }));
    click(step, QStringLiteral("tryAgain"));
    ASSERT_TRUE(spinUntil([&] { return slow.pending.size() == 1; }));
    click(step, QStringLiteral("cancel"));
    slow.answer(true);
    EXPECT_TRUE(slow.opened.isEmpty());
    ASSERT_TRUE(spinUntil([&] { return flow().errorMessage().has_value(); }));

    // The window goes away while the check runs: the late answer finds no
    // step to show its address in, and that is all.
    click(step, QStringLiteral("tryAgain"));
    ASSERT_TRUE(spinUntil([&] { return slow.pending.size() == 1; }));
    step = nullptr;
    view.reset();
    slow.answer(false);
    spinUntil([] { return false; }, 100);
    EXPECT_TRUE(slow.opened.isEmpty());
    EXPECT_TRUE(logged().contains(QStringLiteral("Google auth: could not open the browser")));
}

TEST_F(LoginStepTest, TheAddressGoesWithTheSignInItBelongsTo) {
    NoBrowser none;
    auto view = openSignIn();
    click(step, QStringLiteral("googleButton"));
    ASSERT_TRUE(spinUntil([&] { return flow().addressToOpen().has_value(); }));
    click(step, QStringLiteral("cancel"));
    EXPECT_FALSE(flow().addressToOpen().has_value());
    ASSERT_TRUE(spinUntil([&] { return flow().errorMessage().has_value(); }));
    // A browser turned up meanwhile: the next attempt shows no address.
    UrlOpener::setShared(&browser);
    browser.setFollowOpenedUrls(false);
    click(step, QStringLiteral("tryAgain"));
    ASSERT_TRUE(spinUntil([&] { return !browser.openedUrls().isEmpty(); }));
    spinUntil([] { return false; }, 100);
    EXPECT_FALSE(flow().addressToOpen().has_value());
    EXPECT_FALSE(child(step, QStringLiteral("noBrowser"))->isVisible());
    click(step, QStringLiteral("cancel"));
}

// After each action on the sign-in step the focus goes where the user goes
// next, with its ring when the keyboard brought the user there: to Cancel
// once a sign-in starts (which says what the step waits for), to the address
// to open when no browser took the page, and back to the button that started
// the sign-in once it ends without success. A failure that follows is read
// out as an alert; the focus stays.
TEST_F(LoginStepTest, AfterEachActionTheFocusGoesWhereTheUserGoesNext) {
    enum class End { Cancel, Failure, None };
    const struct {
        const char* name;
        const char* start;
        bool byKeys;
        bool noBrowser;
        const char* waitingFocus;
        End end;
        const char* endFocus;
        const char* alert;  // the failure read out afterwards, if any
    } cases[] = {
        {"google_cancelled_by_keys", "googleButton", true, false, "cancel", End::Cancel,
         "googleButton", "Login cancelled"},
        {"apple_cancelled_by_keys", "appleButton", true, false, "cancel", End::Cancel,
         "appleButton", nullptr},
        {"apple_failed", "appleButton", true, false, "cancel", End::Failure, "appleButton",
         "Account disabled"},
        {"google_cancelled_by_clicks", "googleButton", false, false, "cancel", End::Cancel,
         "googleButton", "Login cancelled"},
        {"google_without_browser", "googleButton", true, true, "signInAddress", End::None, nullptr,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<NoBrowser> none;
        if (c.noBrowser) none.emplace();
        backend.setAppleStatusForAll(
            c.end == End::Failure ? QJsonObject{{"status", "error"}, {"error", "Account disabled"}}
                                  : QJsonObject{{"status", "pending"}});
        browser.setFollowOpenedUrls(false);
        auto view = openSignIn();
        finishAnimations(view.get());
        QApplication::setActiveWindow(view.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        auto* start = child<QAbstractButton>(step, QString::fromLatin1(c.start));
        const auto focusName = [] {
            QWidget* focus = QApplication::focusWidget();
            return focus ? focus->objectName() : QStringLiteral("(none)");
        };
        if (c.byKeys) {
            while (QApplication::focusWidget() != start) {
                QWidget* focus = QApplication::focusWidget();
                QTest::keyClick(focus ? focus : view.get(), Qt::Key_Tab);
            }
            ASSERT_TRUE(showsFocusRing(start));
            QTest::keyClick(start, Qt::Key_Return);
        } else {
            QTest::mouseClick(start, Qt::LeftButton);
        }
        if (c.noBrowser) {
            ASSERT_TRUE(spinUntil([&] { return flow().addressToOpen().has_value(); }));
        }
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(focusName(), c.waitingFocus);
        QWidget* waitingOn = QApplication::focusWidget();
        ASSERT_NE(waitingOn, nullptr);
        if (c.noBrowser) {
            EXPECT_TRUE(focusIsWithin(child(step, QStringLiteral("signInAddressFrame"))))
                << "its frame wears the ring";
            EXPECT_EQ(waitingOn->accessibleDescription(),
                      "Your browser could not be opened. Open this address in a browser to "
                      "sign in:");
            screenshot(view.get(), QStringLiteral("sign_in_address_focused"));
            click(step, QStringLiteral("cancel"));
            continue;
        }
        EXPECT_EQ(showsFocusRing(waitingOn), c.byKeys);
        EXPECT_EQ(waitingOn->accessibleDescription(), flow().waitingText());

        if (c.end == End::Cancel) {
            if (c.byKeys) {
                QTest::keyClick(waitingOn, Qt::Key_Space);
            } else {
                QTest::mouseClick(waitingOn, Qt::LeftButton);
            }
        } else {
            ASSERT_TRUE(pollApple([&] { return !flow().isLoading(); }));
        }
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(focusName(), c.endFocus);
        EXPECT_EQ(showsFocusRing(QApplication::focusWidget()), c.byKeys);
        if (c.alert) {
            ASSERT_TRUE(spinUntil([&] { return flow().errorMessage().has_value(); }));
            auto* error = child(step, QStringLiteral("error"));
            EXPECT_TRUE(error->isVisible());
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(error);
            ASSERT_NE(face, nullptr);
            EXPECT_EQ(face->role(), QAccessible::AlertMessage);
            EXPECT_EQ(face->text(QAccessible::Name), QString::fromLatin1(c.alert));
            EXPECT_EQ(focusName(), c.endFocus) << "the focus stays";
        }
        finishAnimations(view.get());
        screenshot(view.get(), QStringLiteral("sign_in_focus_") + QString::fromLatin1(c.name));
    }
}
