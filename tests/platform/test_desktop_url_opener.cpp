// Whether a browser can be opened is found out before the desktop is asked,
// the way the desktop's opener finds the one it starts, without blocking the
// event loop: a desktop that has none never gets the address, so neither Qt
// nor xdg-open can print it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <vector>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTimer>

#include "platform/linux/desktop_url_opener.h"
#include "support/environment_guard.h"
#include "support/manual_time_service.h"
#include "support/run_task.h"
#include "support/temp_home.h"

using namespace pralo;
using namespace std::chrono_literals;

namespace {

// xdg-mime that names a handler for web pages, or none.
const QByteArray kMimeWithHandler =
    "#!/bin/sh\n[ \"$1 $2 $3\" = 'query default x-scheme-handler/https' ] && "
    "echo firefox.desktop\nexit 0\n";
const QByteArray kMimeWithoutHandler = "#!/bin/sh\nexit 0\n";
const QByteArray kProgram = "#!/bin/sh\nexit 0\n";

const QUrl kSignIn(QStringLiteral("https://accounts.example/o/oauth2/auth?state=s3cr3t"));

// A PATH of stand-in programs and the variables the desktop's opener reads,
// all of them cleared first.
class DesktopUrlOpenerTest : public pralo::test::TempHomeTest {
protected:
    DesktopUrlOpenerTest() {
        for (const char* name :
             {"BROWSER", "DEFAULT_BROWSER", "XDG_CURRENT_DESKTOP", "KDE_FULL_SESSION",
              "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "WAYLAND_DISPLAY"}) {
            environment.unset(name);
        }
        environment.set("DISPLAY", ":99");
    }

    // A fresh folder with `programs` (name and script), alone on the PATH.
    void usePrograms(const std::vector<std::pair<QString, QByteArray>>& programs) {
        const QString bin = home.file(QStringLiteral("bin-%1").arg(++folders_));
        ASSERT_TRUE(QDir().mkpath(bin));
        for (const auto& [name, script] : programs) {
            pralo::test::writeAll(bin + '/' + name, script);
            ASSERT_TRUE(
                QFile::setPermissions(bin + '/' + name, QFile::ReadOwner | QFile::ExeOwner));
        }
        environment.setPath("PATH", bin);
    }

    // The answer of checkCanOpen, spinning the event loop until it comes.
    std::optional<bool> answerOf(UrlOpener& opener) {
        std::optional<bool> answer;
        opener.checkCanOpen(kSignIn, [&](bool possible) { answer = possible; });
        pralo::test::waitUntil([&] { return answer.has_value(); }, 10s);
        return answer;
    }

    pralo::test::EnvironmentGuard environment;
    pralo::test::ManualTimeService time;
    QList<QUrl> handedOver;
    DesktopUrlOpener opener{[this](const QUrl& url) {
        handedOver << url;
        return true;
    }};

private:
    int folders_ = 0;
};

}  // namespace

TEST_F(DesktopUrlOpenerTest, OpensWhatTheDesktopsOpenerWouldOpenAndNothingElse) {
    struct Case {
        const char* name;
        std::vector<std::pair<QString, QByteArray>> programs;
        std::vector<std::pair<const char*, QByteArray>> variables;
        bool canOpen;
    };
    const auto with = [](std::initializer_list<const char*> names) {
        std::vector<std::pair<QString, QByteArray>> programs;
        for (const char* name : names) programs.emplace_back(QString::fromLatin1(name), kProgram);
        return programs;
    };
    const auto plus = [](std::vector<std::pair<QString, QByteArray>> programs,
                         const QByteArray& mime) {
        programs.emplace_back(QStringLiteral("xdg-mime"), mime);
        return programs;
    };
    const std::vector<Case> cases = {
        {"nothing at all", {}, {}, false},
        {"xdg-open alone", with({"xdg-open"}), {}, false},
        // xdg-open and its fallbacks
        {"a default handler", plus(with({"xdg-open"}), kMimeWithHandler), {}, true},
        {"xdg-mime names no handler", plus(with({"xdg-open"}), kMimeWithoutHandler), {}, false},
        {"$BROWSER listing one that is there",
         with({"xdg-open", "lynx"}),
         {{"BROWSER", "w3m:lynx -a %s"}},
         true},
        {"$BROWSER naming one that is not: the browsers by name are not tried",
         with({"xdg-open", "firefox"}),
         {{"BROWSER", "w3m"}},
         false},
        {"$BROWSER naming xdg-open itself counts as not set",
         with({"xdg-open", "firefox"}),
         {{"BROWSER", "xdg-open"}},
         true},
        {"x-www-browser only", with({"xdg-open", "x-www-browser"}), {}, true},
        {"firefox on PATH", with({"xdg-open", "firefox"}), {}, true},
        {"chromium on PATH", with({"xdg-open", "chromium"}), {}, true},
        {"google-chrome on PATH", with({"xdg-open", "google-chrome"}), {}, true},
        {"epiphany on PATH", with({"xdg-open", "epiphany"}), {}, true},
        {"text-mode browsers only: nothing a person would see",
         with({"xdg-open", "www-browser", "lynx", "w3m"}),
         {},
         false},
        {"no display: the graphical browsers are not tried",
         with({"xdg-open", "x-www-browser"}),
         {{"DISPLAY", ""}},
         false},
        // Desktops whose own opener xdg-open leaves the page to: their
        // default handler alone decides.
        {"GNOME with gio and a browser on PATH, no handler",
         plus(with({"xdg-open", "gio", "firefox"}), kMimeWithoutHandler),
         {{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
         false},
        {"GNOME with gio and a handler",
         plus(with({"xdg-open", "gio"}), kMimeWithHandler),
         {{"XDG_CURRENT_DESKTOP", "GNOME"}},
         true},
        {"GNOME without an opener of its own",
         with({"xdg-open", "firefox"}),
         {{"XDG_CURRENT_DESKTOP", "GNOME"}},
         true},
        {"KDE with a browser on PATH, no handler",
         plus(with({"xdg-open", "firefox"}), kMimeWithoutHandler),
         {{"XDG_CURRENT_DESKTOP", "KDE"}},
         false},
        {"Xfce with exo-open, no handler",
         plus(with({"xdg-open", "exo-open", "firefox"}), kMimeWithoutHandler),
         {{"XDG_CURRENT_DESKTOP", "XFCE"}},
         false},
        {"LXQt: xdg-open's own fallbacks",
         with({"xdg-open", "firefox"}),
         {{"XDG_CURRENT_DESKTOP", "LXQt"}},
         true},
        // Without xdg-open, the browser Qt starts itself.
        {"no xdg-open, $BROWSER", with({"lynx"}), {{"BROWSER", "lynx"}}, true},
        {"no xdg-open, $DEFAULT_BROWSER", with({"lynx"}), {{"DEFAULT_BROWSER", "lynx"}}, true},
        {"no xdg-open, a browser Qt tries by name", with({"firefox"}), {}, true},
        {"no xdg-open, a browser Qt does not know", with({"chromium"}), {}, false},
        {"no xdg-open, xdg-mime alone", plus({}, kMimeWithHandler), {}, false},
    };
    UrlOpener* previous = UrlOpener::shared();
    UrlOpener::setShared(&opener);
    const auto restore = qScopeGuard([&] { UrlOpener::setShared(previous); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pralo::test::EnvironmentGuard variables;
        for (const auto& [name, value] : c.variables) variables.set(name, value);
        usePrograms(c.programs);
        if (HasFatalFailure()) return;
        handedOver.clear();

        EXPECT_EQ(answerOf(opener), c.canOpen);

        // Through the shared opener, as the sign-in opens its page: handed
        // over exactly when something takes it, and otherwise not a word
        // on standard error.
        QFile captured(home.file("stderr.txt"));
        ASSERT_TRUE(captured.open(QIODevice::ReadWrite | QIODevice::Truncate));
        std::fflush(stderr);
        const int savedError = ::dup(2);
        ::dup2(captured.handle(), 2);
        std::optional<bool> opened;
        openUrlWhenPossible(
            kSignIn, [] { return true; }, [&](bool done) { opened = done; });
        pralo::test::waitUntil([&] { return opened.has_value(); }, 10s);
        std::fflush(stderr);
        ::dup2(savedError, 2);
        ::close(savedError);
        EXPECT_EQ(opened, c.canOpen);
        EXPECT_EQ(handedOver, c.canOpen ? QList<QUrl>{kSignIn} : QList<QUrl>{});
        EXPECT_FALSE(pralo::test::readAll(home.file("stderr.txt")).contains("s3cr3t"))
            << pralo::test::readAll(home.file("stderr.txt")).toStdString();
    }
}

// xdg-mime can take its time (a desktop's database being read, a slow disk):
// the check returns at once and the answer comes later on the event loop,
// which keeps running meanwhile; one that never answers is given up after
// its time-out (virtual time here), and a sign-in that ended meanwhile hands
// nothing over.
TEST_F(DesktopUrlOpenerTest, TheHandlerIsAskedForWithoutBlocking) {
    const QString gate = home.file("gate");
    ASSERT_EQ(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
    // Waits until the test writes a line to the gate, then names a handler.
    const QByteArray slowMime =
        "#!/bin/sh\nread line < '" + QFile::encodeName(gate) + "'\necho firefox.desktop\n";
    usePrograms({{QStringLiteral("xdg-open"), kProgram}, {QStringLiteral("xdg-mime"), slowMime}});
    // Without waiting for a reader: a check that blocked the event loop has
    // given up on xdg-mime long before, and nobody reads any more.
    const auto release = [&] {
        int fd = -1;
        ASSERT_TRUE(pralo::test::waitUntil(
            [&] {
                fd = ::open(QFile::encodeName(gate).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                return fd >= 0;
            },
            10s))
            << "xdg-mime is not waiting";
        ASSERT_EQ(::write(fd, "go\n", 3), 3);
        ::close(fd);
    };

    struct Case {
        const char* name;
        bool released;     // xdg-mime answers, or never does
        bool stillWanted;  // the sign-in is still under way when it answers
        std::optional<bool> opened;
    };
    const Case cases[] = {
        {"answers later", true, true, true},
        {"the sign-in ended meanwhile", true, false, std::nullopt},
        {"never answers", false, true, false},
    };
    UrlOpener* previous = UrlOpener::shared();
    UrlOpener::setShared(&opener);
    const auto restore = qScopeGuard([&] { UrlOpener::setShared(previous); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handedOver.clear();
        bool wanted = true;
        bool answered = false;  // the check has come to an end
        std::optional<bool> opened;
        openUrlWhenPossible(
            kSignIn,
            [&] {
                answered = true;
                return wanted;
            },
            [&](bool done) { opened = done; });
        // The event loop runs on while xdg-mime waits.
        bool turned = false;
        QTimer::singleShot(0, [&] { turned = true; });
        EXPECT_TRUE(pralo::test::waitUntil([&] { return turned; }, 5s));
        time.advance(DesktopUrlOpener::kHandlerQueryTimeout - 1ms);
        EXPECT_FALSE(answered);
        EXPECT_TRUE(handedOver.isEmpty());

        wanted = c.stillWanted;
        if (c.released) {
            release();
            if (HasFatalFailure()) return;
        } else {
            time.advance(1ms);
        }
        EXPECT_TRUE(pralo::test::waitUntil([&] { return answered; }, 10s));
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(handedOver, c.opened == true ? QList<QUrl>{kSignIn} : QList<QUrl>{});
    }
}
