// The home window of the running program, reached as a person does: through
// the tray menu and the accessibility tree (see home_window_kit.h).
#include "integration/end_to_end_fixture.h"
#include "integration/home_window_kit.h"

using namespace pralo;
using namespace pralo::test;

TEST_F(EndToEnd, TheHistoryCopiesTheWholeTextOfADictationJustMade) {
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());

    // Longer than the 80 characters the history shows of an entry at first.
    const QString expected = QStringLiteral(
        "Please move the design review to Thursday morning so that the whole team can join us "
        "before the launch");
    transcriptAnswer = QJsonDocument(QJsonObject{{"text", expected}}).toJson();
    dictate(QStringLiteral("Please move the design review to Thursday morning"));
    ASSERT_TRUE(editor.waitFor([&] { return editor.text().contains(expected); }, 15000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    // The clipboard is given back after the paste, the statistics are synced.
    spin(1500);
    ASSERT_EQ(editor.clipboard("text/plain"), std::optional<QByteArray>("user clipboard"));

    const auto window = openHomeTab(tray, app.processId(), "History");
    ASSERT_TRUE(window.has_value());

    // The entry shows (and is named by) its first 80 characters.
    const QString preview = expected.left(80);
    const auto entry = waitForNode(
        *window,
        [&](const AccessibleNode& n) { return n.roleName() == "list item" && n.name() == preview; },
        10000);
    ASSERT_TRUE(entry.has_value()) << "no History entry named by the dictated text";
    EXPECT_TRUE(entry->description().contains(" words, ")) << entry->description().toStdString();
    const auto copy = entry->find([](const AccessibleNode& n) { return n.name() == "Copy"; }, 1);
    ASSERT_TRUE(copy.has_value());
    ASSERT_TRUE(copy->doAction("Press"));

    // The whole text, not the preview the row shows.
    EXPECT_TRUE(editor.waitFor(
        [&] {
            return editor.clipboard("text/plain", 500) ==
                   std::optional<QByteArray>(expected.toUtf8());
        },
        5000))
        << "clipboard: " << editor.clipboard("text/plain").value_or("<none>").toStdString();
}
