/*
 * Checks that the overlay's pill and result panel are placed relative to the screen's origin
 * rather than at (0, 0). The enabled test writes a one-screen configuration for the offscreen
 * platform. It then reruns this test binary with only the disabled child selected. It passes if
 * the child exits with code 0 and reports one passed test, while the child does the geometry
 * checks under a manual clock.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

#include "core/config.h"
#include "support/manual_time_service.h"
#include "surfaces/overlay_window.h"

namespace pralo {
namespace {

// Run only as the child of the test below, on a virtual screen that does not
// start at (0, 0).
TEST(OverlayPlacement, DISABLED_ChildOnOffsetScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_EQ(screen.topLeft(), QPoint(1024, 200)) << "the child runs on the offset screen";
    test::ManualTimeService time;
    Config config;
    OverlayWindow overlay(config);

    overlay.showRecording(false, QString());
    time.runDue();
    ASSERT_NE(overlay.window(), nullptr);
    // The pill is centred on x: 1024 + (1600 - 98) / 2 = 1775, with width 98 and height 34.
    EXPECT_EQ(overlay.window()->geometry(), QRect(1024 + (1600 - 98) / 2, 248, 98, 34));

    overlay.showProcessing();
    // After 3.5 s of processing the pill is 180 wide, which puts its left edge at 1024 + 710 =
    // 1734.
    time.advance(std::chrono::milliseconds(3500));
    EXPECT_EQ(overlay.window()->geometry(), QRect(1024 + (1600 - 180) / 2, 248, 180, 34))
        << "the expansion stays centred on the screen";

    overlay.showAIResult(QStringLiteral("answer"));
    time.runDue();
    ASSERT_NE(overlay.window(), nullptr);
    EXPECT_EQ(overlay.window()->pos(), QPoint(1024 + 600, 248));
}

TEST(OverlayPlacement, PillAndPanelFollowTheScreenOrigin) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"screens":[{"name":"main","x":1024,"y":200,"width":1600,"height":900}]})");
    file.close();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform's configfile option makes the child see the screen described in the
    // JSON file.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // --gtest_also_run_disabled_tests is required, because the child test's name starts with
    // DISABLED_.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=OverlayPlacement.DISABLED_ChildOnOffsetScreen")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

}  // namespace
}  // namespace pralo
