// The active window as KWin reports it through a script of the program's
// own, against a stand-in for KWin's scripting service on a private bus: the
// script is loaded and run (a stale copy of an earlier run unloaded first),
// KWin's reports are taken, anyone else's are not, and the reader prefers
// KWin's word to the accessibility bus once KWin has spoken, and the main
// thread never waits for the bus or for KWin. (The script's run in a real
// KWin is covered by the integration tests.)
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

#include <QCoro/QCoroTask>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include "platform/wayland/kwin_active_window.h"
#include "support/fake_platform.h"
#include "support/private_bus.h"
#include "support/run_task.h"
#include "support/spin.h"

namespace pralo {
namespace {

using test::spinUntil;

// KWin's scripting service as far as the program uses it, answering on a
// thread of its own as KWin in another process would (the program's quit
// waits for its answer).
class FakeScripting : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.kwin.Scripting")
public:
    explicit FakeScripting(QStringList loaded) : loaded_(std::move(loaded)) {
        moveToThread(&thread_);
        thread_.start();
    }
    ~FakeScripting() override {
        thread_.quit();
        thread_.wait();
    }
    QStringList calls() const {
        QMutexLocker lock(&mutex_);
        return calls_;
    }
    // From now on an unload waits (as a KWin that hangs) until let go.
    void stallUnloads() { stalled_ = true; }
    void letGo() { goOn_.release(1000); }
    // The text of the script loaded last.
    QString lastScript() const {
        QMutexLocker lock(&mutex_);
        return lastScript_;
    }

public slots:
    Q_SCRIPTABLE int loadScript(const QString& path, const QString& name) {
        QMutexLocker lock(&mutex_);
        calls_ << QStringLiteral("load ") + name;
        if (loaded_.contains(name)) return -1;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return -1;
        lastScript_ = QString::fromUtf8(file.readAll());
        loaded_ << name;
        return loaded_.size();
    }
    Q_SCRIPTABLE bool isScriptLoaded(const QString& name) {
        QMutexLocker lock(&mutex_);
        return loaded_.contains(name);
    }
    Q_SCRIPTABLE bool unloadScript(const QString& name) {
        if (stalled_) goOn_.tryAcquire(1, 20000);
        QMutexLocker lock(&mutex_);
        calls_ << QStringLiteral("unload ") + name;
        return loaded_.removeAll(name) > 0;
    }
    Q_SCRIPTABLE void start() {
        QMutexLocker lock(&mutex_);
        calls_ << QStringLiteral("start");
    }

private:
    QThread thread_;
    mutable QMutex mutex_;
    QStringList loaded_;
    QStringList calls_;
    QString lastScript_;
    std::atomic<bool> stalled_{false};
    QSemaphore goOn_;
};

class KWinActiveWindowTest : public ::testing::Test {
protected:
    // KWin with its scripting service (`loaded`: scripts it runs already).
    void serveKWin(const QStringList& loaded = {}) {
        ASSERT_TRUE(bus.started()) << "dbus-daemon is needed";
        scripting = std::make_unique<FakeScripting>(loaded);
        kwin = bus.connection(QStringLiteral("kwin"));
        ASSERT_TRUE(kwin.registerObject(QStringLiteral("/Scripting"), scripting.get(),
                                        QDBusConnection::ExportScriptableSlots));
        ASSERT_TRUE(kwin.registerService(QStringLiteral("org.kde.KWin")));
    }
    void TearDown() override {
        if (scripting) kwin.unregisterObject(QStringLiteral("/Scripting"));
    }

    bool started() {
        return spinUntil([&] { return scripting->calls().contains(QStringLiteral("start")); });
    }
    bool unloaded() {
        return spinUntil([&] {
            return scripting->calls().contains(QStringLiteral("unload ") +
                                               KWinActiveWindow::kScriptName);
        });
    }
    // Started, and KWin's answers to the start taken in (they come before
    // its first report).
    void startWatching(KWinActiveWindow& windows) {
        windows.start();
        ASSERT_TRUE(started());
        report(kwin, QStringLiteral("foot"), QStringLiteral("foot"));
        ASSERT_TRUE(windows.isWatching());
    }

    // What the script sends at an activation, from the connection `from`.
    void report(QDBusConnection from, const QString& resourceClass, const QString& resourceName,
                const QString& pid = QStringLiteral("0"), const QString& frame = QString()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            app.baseService(), KWinActiveWindow::kObjectPath,
            QStringLiteral("org.pralo.Tandril.ActiveWindow"), QStringLiteral("activated"));
        call << resourceClass << resourceName << pid << frame;
        QDBusPendingCall pending = from.asyncCall(call);
        spinUntil([&] { return pending.isFinished(); });
    }

    test::PrivateBus bus{/*startsServices=*/false};
    QDBusConnection kwin = QDBusConnection(QString());
    QDBusConnection app = bus.connection(QStringLiteral("app"));
    std::unique_ptr<FakeScripting> scripting;
};

TEST_F(KWinActiveWindowTest, RunsItsScriptInKWinAndTakesOnlyKWinsReports) {
    serveKWin({KWinActiveWindow::kScriptName});  // left by a run that did not end well
    KWinActiveWindow windows(app);
    windows.start();
    ASSERT_TRUE(started());
    EXPECT_EQ(scripting->calls(),
              (QStringList{QStringLiteral("unload ") + KWinActiveWindow::kScriptName,
                           QStringLiteral("load ") + KWinActiveWindow::kScriptName,
                           QStringLiteral("start")}));
    EXPECT_TRUE(scripting->lastScript().contains(app.baseService()))
        << "the script reports to this process: " << scripting->lastScript().toStdString();
    EXPECT_FALSE(windows.isWatching()) << "nothing is known before KWin speaks";

    report(kwin, QStringLiteral("foot"), QStringLiteral("foot"), QStringLiteral("4242"));
    ASSERT_TRUE(windows.isWatching());
    ASSERT_TRUE(windows.activeWindow().has_value());
    EXPECT_EQ(windows.activeWindow()->resourceClass, QStringLiteral("foot"));
    EXPECT_EQ(windows.activeWindow()->pid, 4242);

    // Another client of the bus cannot say which window is active.
    QDBusConnection stranger = bus.connection(QStringLiteral("stranger"));
    report(stranger, QStringLiteral("firefox"), QStringLiteral("Navigator"));
    EXPECT_EQ(windows.activeWindow()->resourceClass, QStringLiteral("foot"));

    // The desktop itself, clicked: no window is active.
    report(kwin, QString(), QString());
    EXPECT_FALSE(windows.activeWindow().has_value());
}

TEST_F(KWinActiveWindowTest, KWinsWordComesBeforeTheAccessibilityBusOnceItHasSpoken) {
    serveKWin();
    test::FakeActiveApplicationReader accessibility;
    accessibility.app = ActiveApplication{QStringLiteral("Text Editor"), QStringLiteral("editor")};
    KWinActiveWindow windows(app);
    // An X window active on Xwayland too: KWin's word comes first all the same.
    test::FakeActiveApplicationReader xwayland;
    xwayland.app = ActiveApplication{QStringLiteral("XTerm"), QStringLiteral("debian-xterm")};
    WaylandActiveApplicationReader reader(windows, &xwayland, accessibility);
    EXPECT_EQ(reader.activeApplication()->id, QStringLiteral("debian-xterm")) << "before KWin runs";

    windows.start();
    ASSERT_TRUE(started());
    report(kwin, QStringLiteral("foot"), QStringLiteral("foot"));
    // The accessibility bus still names the application it saw last; the
    // terminal, not on that bus, is the one KWin names.
    const auto active = reader.activeApplication();
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(active->id, QStringLiteral("foot"));
    EXPECT_EQ(test::runTask(reader.readActiveApplication(std::chrono::milliseconds(250)))->id,
              QStringLiteral("foot"));

    report(kwin, QString(), QString());
    EXPECT_FALSE(reader.activeApplication().has_value()) << "KWin says none is";
}

// Where the active window's title bar is, as KWin's script reports the
// window's frame and how tall its decoration is: KWin's decoration across
// the frame's top, else the header a window draws itself; anything else is
// no word of it.
TEST_F(KWinActiveWindowTest, TheActiveWindowsTitleBarIsWhereKWinSaysItsFrameIs) {
    const struct {
        const char* frame;
        std::optional<QRect> titleBar;
    } cases[] = {
        {"100,50,800,600,30", QRect(100, 50, 800, 30)},
        {"0,0,1280,800,0", QRect(0, 0, 1280, 48)},
        {"12.6,40.2,640.4,480,0", QRect(13, 40, 640, 48)},
        {"10,10,300,20,0", QRect(10, 10, 300, 20)},
        {"", std::nullopt},
        {"1,2,3,4", std::nullopt},
        {"a,b,c,d,e", std::nullopt},
        {"0,0,0,0,0", std::nullopt},
        {"0,0,1e300,5,0", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KWinActiveWindow::titleBarOfFrame(QString::fromLatin1(c.frame)), c.titleBar)
            << c.frame;
    }

    serveKWin();
    test::FakeActiveApplicationReader accessibility;
    KWinActiveWindow windows(app);
    WaylandActiveApplicationReader reader(windows, nullptr, accessibility);
    windows.start();
    ASSERT_TRUE(started());
    report(kwin, QStringLiteral("kate"), QStringLiteral("kate"), QStringLiteral("7"),
           QStringLiteral("200,40,880,600,29"));
    EXPECT_EQ(reader.activeTitleBar(), QRect(200, 40, 880, 29));
    report(kwin, QString(), QString());
    EXPECT_EQ(reader.activeTitleBar(), std::nullopt) << "no window is active";
}

TEST_F(KWinActiveWindowTest, WithoutKWinNothingIsLoadedAndTheAccessibilityBusAnswers) {
    ASSERT_TRUE(bus.started()) << "dbus-daemon is needed";
    test::FakeActiveApplicationReader accessibility;
    accessibility.app = ActiveApplication{QStringLiteral("Text Editor"), QStringLiteral("editor")};
    KWinActiveWindow windows(app);
    WaylandActiveApplicationReader reader(windows, nullptr, accessibility);
    windows.start();
    test::spin(300);
    EXPECT_FALSE(windows.isWatching());
    EXPECT_EQ(reader.activeApplication()->id, QStringLiteral("editor"));
}

// Where the compositor tells nothing of its windows (GNOME), an X11
// application on Xwayland is known by the active X window, which the read
// asks for afresh; while none is active there (a Wayland window is), the
// accessibility bus answers.
TEST_F(KWinActiveWindowTest, WithoutKWinTheActiveXWindowComesBeforeTheAccessibilityBus) {
    ASSERT_TRUE(bus.started()) << "dbus-daemon is needed";
    test::FakeActiveApplicationReader accessibility;
    accessibility.app = ActiveApplication{QStringLiteral("Text Editor"), QStringLiteral("editor")};
    test::FakeActiveApplicationReader xwayland;
    KWinActiveWindow windows(app);
    WaylandActiveApplicationReader reader(windows, &xwayland, accessibility);
    windows.start();
    test::spin(300);
    ASSERT_FALSE(windows.isWatching());
    const auto read = [&reader] {
        return test::runTask(reader.readActiveApplication(std::chrono::milliseconds(250)));
    };
    EXPECT_EQ(read()->id, QStringLiteral("editor")) << "no X window is active";

    xwayland.app = ActiveApplication{QStringLiteral("XTerm"), QStringLiteral("debian-xterm"), 77};
    const auto terminal = read();
    ASSERT_TRUE(terminal.has_value());
    EXPECT_EQ(terminal->id, QStringLiteral("debian-xterm"));
    EXPECT_EQ(terminal->pid, 77);
    EXPECT_EQ(reader.activeApplication()->id, QStringLiteral("debian-xterm"));

    xwayland.app.reset();
    EXPECT_EQ(read()->id, QStringLiteral("editor")) << "a Wayland window is active again";
}

// A start while the bus does not answer (its daemon stopped) returns at once:
// KWin's owner is asked for on the event loop, and the script is loaded once
// the bus goes on. (A start that waited for the bus would return only after
// the call's time-out, having loaded nothing.)
TEST_F(KWinActiveWindowTest, StartsWithoutWaitingForTheBus) {
    serveKWin();
    KWinActiveWindow windows(app);
    const qint64 daemon = bus.daemonPid();
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(::kill(pid_t(daemon), SIGSTOP), 0);
    windows.start();
    ASSERT_EQ(::kill(pid_t(daemon), SIGCONT), 0);
    ASSERT_TRUE(started());
    report(kwin, QStringLiteral("foot"), QStringLiteral("foot"));
    EXPECT_TRUE(windows.isWatching());
}

// At the quit the script is unloaded, and KWin's answer is waited for on the
// event loop (which goes on meanwhile) for at most the wait's limit, however
// long KWin takes; a copy that ends without that wait still asks KWin to
// unload it, and does not wait for the answer.
TEST_F(KWinActiveWindowTest, TheQuitNeverWaitsOnKWinBeyondItsLimit) {
    for (const bool quitsInOrder : {true, false}) {
        SCOPED_TRACE(quitsInOrder ? "the quit's unload" : "the end of the copy");
        serveKWin();
        auto windows = std::make_unique<KWinActiveWindow>(app);
        ASSERT_NO_FATAL_FAILURE(startWatching(*windows));
        scripting->stallUnloads();
        if (quitsInOrder) {
            bool ticked = false;
            QTimer::singleShot(0, [&] { ticked = true; });
            bool stopped = false;
            const auto stop = [](KWinActiveWindow* windows, bool* stopped) -> QCoro::Task<> {
                co_await windows->stop(std::chrono::milliseconds(300));
                *stopped = true;
            };
            stop(windows.get(), &stopped);
            EXPECT_FALSE(stopped) << "it waits on the event loop";
            EXPECT_TRUE(spinUntil([&] { return stopped; }, 10000))
                << "and no longer than its limit";
            EXPECT_TRUE(ticked) << "which went on meanwhile";
            EXPECT_FALSE(windows->isWatching());
        }
        windows.reset();
        scripting->letGo();
        EXPECT_TRUE(unloaded()) << "KWin was asked to unload it";
        kwin.unregisterObject(QStringLiteral("/Scripting"));
        kwin.unregisterService(QStringLiteral("org.kde.KWin"));
        scripting.reset();
    }
}

}  // namespace
}  // namespace pralo

#include "test_kwin_active_window.moc"
