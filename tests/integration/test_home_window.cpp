// The home window of the running program, reached as a person does: through
// the tray menu and the accessibility tree (see home_window_kit.h).
#include <sys/stat.h>

#include <QJsonArray>

#include "integration/end_to_end_fixture.h"
#include "integration/home_window_kit.h"
#include "support/process_cost.h"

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

    // The entry shows its first 80 characters and is named by the whole text.
    ASSERT_GT(expected.size(), 80);
    const auto entry = waitForNode(
        *window,
        [&](const AccessibleNode& n) {
            return n.roleName() == "list item" && n.name() == expected;
        },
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

// A History file and a settings file that are the user's own but have lost
// their rights (mode 000, as a copy or a restore can leave them) are made
// private-readable again and read at the start: the History tab lists every
// dictation, every setting holds, and nothing is moved aside or replaced. The
// program runs as a user's program does, without the superuser's right to
// read any file.
TEST_F(EndToEnd, HistoryAndSettingsThatLostTheirRightsAreIntactAfterAStart) {
    QJsonArray history;
    QStringList previews;
    for (int i = 0; i < 3; ++i) {
        const QString text =
            QStringLiteral("Dictation number %1 about the spring budget").arg(i + 1);
        previews << text;
        history.append(QJsonObject{{"entry_id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                   {"ts", QStringLiteral("2026-03-1%1T09:00:00Z").arg(i + 1)},
                                   {"words", 7},
                                   {"wpm", 120.0},
                                   {"duration", 3.5},
                                   {"text_preview", text},
                                   {"full_text", text},
                                   {"synced", false}});
    }
    const QByteArray stats = QJsonDocument(QJsonObject{{"total_words", 21},
                                                       {"total_sessions", 3},
                                                       {"total_duration_secs", 10.5},
                                                       {"daily", QJsonObject()},
                                                       {"history", history}})
                                 .toJson(QJsonDocument::Compact);
    const QString statsPath = home.filePath(".pralo/stats.json");
    const QString configPath = home.filePath(".pralo/config.json");
    {
        QFile file(statsPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(stats);
    }
    ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"language": "de", "show_overlay": false,
        "device_id": "0A1B2C3D-0000-4000-8000-000000000001"})"));
    for (const QString& path : {statsPath, configPath})
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);

    app.setChildProcessModifier(withoutFileOverrides);
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    const auto window = openHomeTab(tray, app.processId(), "History");
    ASSERT_TRUE(window.has_value());
    for (const QString& preview : previews) {
        EXPECT_TRUE(waitForNode(
                        *window,
                        [&](const AccessibleNode& n) {
                            return n.roleName() == "list item" && n.name() == preview;
                        },
                        10000)
                        .has_value())
            << preview.toStdString() << "\n"
            << appLog.toStdString();
    }
    for (const QString& path : {statsPath, configPath}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << path.toStdString();
        EXPECT_TRUE(appLog.contains(path + " could not be read (mode 0000); it is your own file, "
                                           "so it is private and readable again (0600)"))
            << appLog.toStdString();
    }
    QFile config(configPath);
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const QJsonObject settings = QJsonDocument::fromJson(config.readAll()).object();
    EXPECT_EQ(settings.value("language").toString(), "de");
    EXPECT_EQ(settings.value("device_id").toString(), "0A1B2C3D-0000-4000-8000-000000000001");
    EXPECT_TRUE(QDir(home.filePath(".pralo")).entryList({"*.bad-*"}, QDir::AllEntries).isEmpty())
        << "nothing moved aside";
}
