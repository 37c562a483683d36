// The trigger key chosen in the home window's Settings tab of the running
// program: the window is opened from the tray menu, the picker is reached
// through the accessibility tree and worked with the keyboard (XTest), and
// the next dictation is held on the new key.
#include "integration/end_to_end_fixture.h"
#include "integration/home_window_kit.h"

using namespace pralo;
using namespace pralo::test;

namespace {

// The X window of a process with this title.
QString windowOf(qint64 pid, const QString& title) {
    const QStringList ids = visibleWindows(pid, "^" + title + "$");
    return ids.isEmpty() ? QString() : ids.first();
}

QJsonObject settingsFile(const QTemporaryDir& home) {
    QFile file(home.filePath(".pralo/config.json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

}  // namespace

TEST_F(EndToEnd, TheTriggerKeyChosenInSettingsIsTheOneThatDictates) {
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());

    const auto window = openHomeTab(tray, app.processId(), "Settings");
    ASSERT_TRUE(window.has_value());

    const auto picker = waitForNode(
        *window,
        [](const AccessibleNode& n) {
            // Read by its entry ("Left Control"), described by its row's title.
            return n.roleName() == "combo box" && n.name() == "Trigger Key";
        },
        10000);
    if (!picker) {
        QStringList seen;
        for (const AccessibleNode& node : accessibleNodes(app.processId())) {
            seen << node.roleName() + ":" + node.name();
        }
        FAIL() << "no Trigger Key picker in the Settings tab; seen: "
               << seen.join(" | ").toStdString();
    }

    // The keyboard goes to the home window, and in it to the picker.
    const QString homeWindow = windowOf(app.processId(), "Tandril");
    ASSERT_FALSE(homeWindow.isEmpty());
    ASSERT_EQ(run("xdotool", {"windowfocus", "--sync", homeWindow}), 0);
    spin(300);
    // Its list opens at the current entry; from Left Control, Left Shift,
    // Left Super, then Right Alt, and Return picks it.
    ASSERT_TRUE(picker->doAction("Press")) << picker->actions().join(", ").toStdString();
    spin(500);
    for (const char* key : {"Down", "Down", "Down", "Return"}) {
        ASSERT_EQ(run("xdotool", {"key", key}), 0);
        spin(150);
    }
    ASSERT_TRUE(waitForLog("[Pralo] Hotkey changed to: Right Alt\n", 10000))
        << appLog.toStdString();
    EXPECT_EQ(settingsFile(home).value("hotkey").toString(), "option_r");

    // A dictation held on Right Alt records and pastes.
    focusEditor();
    dictationKey = QStringLiteral("Alt_R");
    transcriptAnswer = R"({"text":"right alt works"})";
    dictate(QStringLiteral("right alt works"));
    EXPECT_TRUE(editor.waitFor([&] { return editor.text().contains("Right alt works"); }, 15000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    ASSERT_EQ(transcriptionRequests().size(), 1u);

    // Left Control no longer starts one.
    spin(1500);
    dictationKey = QStringLiteral("Control_L");
    transcriptAnswer = R"({"text":"control is no longer the key"})";
    const QString before = editor.text();
    dictate(QStringLiteral("control is no longer the key"));
    spin(2000);
    EXPECT_EQ(transcriptionRequests().size(), 1u) << "nothing was recorded for left Control";
    EXPECT_EQ(editor.text(), before);
}
