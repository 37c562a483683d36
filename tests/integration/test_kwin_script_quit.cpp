// The program's own KWin script on the headless KDE Plasma session of
// scripts/services --wayland: loaded at the start (the active window then
// comes from KWin), and unloaded at an orderly quit, which waits for KWin
// only on its event loop and only so long, so nothing of the run stays in
// KWin.
#include <QDBusConnection>
#include <QDBusMessage>

#include "integration/wayland_end_to_end_fixture.h"

namespace pralo::test {
namespace {

class KWinScriptAtQuit : public WaylandEndToEnd {
protected:
    // Whether KWin runs the program's script now.
    std::optional<bool> scriptLoaded() {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
            QStringLiteral("org.kde.kwin.Scripting"), QStringLiteral("isScriptLoaded"));
        call << QStringLiteral("tandril_active_window");
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
        return reply.arguments().value(0).toBool();
    }
};

TEST_F(KWinScriptAtQuit, IsUnloadedWhenTheProgramQuits) {
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    ASSERT_TRUE(waitForLog(QStringLiteral("[Pralo] The active window comes from KWin\n"), 10000))
        << appLog.toStdString();
    EXPECT_EQ(scriptLoaded(), std::optional<bool>(true));

    app.terminate();  // an orderly quit
    ASSERT_TRUE(spinUntil([&] { return app.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_FALSE(appLog.contains(QStringLiteral("Quit took too long"))) << appLog.toStdString();
    EXPECT_EQ(scriptLoaded(), std::optional<bool>(false)) << "unloaded at the quit";
}

}  // namespace
}  // namespace pralo::test
