#pragma once

// The real program against a speech service on loopback that fails, hangs or
// is slow, and the way back to the words it kept: the data folder's kept
// recordings, History, and a restart with the same home. See
// end_to_end_fixture.h for what runs.
#include <functional>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "integration/accessible_tree.h"
#include "integration/end_to_end_fixture.h"
#include "integration/home_window_kit.h"

namespace pralo::test {

inline constexpr const char* kSpeechPath = "/openai/v1/audio/transcriptions";
inline const QString kFailedText =
    QStringLiteral("Couldn't transcribe: the speech service did not answer");
// The line each dictation ends with, whichever way it went.
inline const QString kRunEnded = QStringLiteral("[Pralo] Dictation ended\n");

class FailedSpeech : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(startAccessibilityClient());
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        // A stall fails within seconds instead of a minute.
        environment.insert("PRALO_UPLOAD_STALL_MS", "3000");
        environment.insert("PRALO_ANSWER_WAIT_MS", "3000");
    }

    // The speech service is down: every request gets `reply` until it is back.
    void serviceDown(const FakeReply& reply) {
        groq.on("POST", kSpeechPath, [reply](const RecordedRequest&) { return reply; });
    }
    void serviceBack(const QByteArray& text) {
        const QByteArray answer = QByteArray(R"({"text":")") + text + R"("})";
        groq.on("POST", kSpeechPath,
                [answer](const RecordedRequest&) { return FakeReply::json(200, answer); });
    }

    // Descriptions of the recordings kept in the data folder.
    QStringList keptRecordings() {
        return QDir(home.filePath(".pralo/untranscribed")).entryList({"*.json"}, QDir::Files);
    }
    QStringList historyTexts() {
        QStringList texts;
        for (const QJsonValue& record : stats().value("history").toArray()) {
            texts << record.toObject().value("full_text").toString();
        }
        return texts;
    }
    bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
        // The editor's own messages are read meanwhile, while it runs.
        if (editor.pid() == 0) return spinUntil(done, timeoutMs);
        return editor.waitFor(done, timeoutMs);
    }
    // Waits until the program has said `count` times in all that a dictation
    // ended: nothing of it changes after that.
    bool waitForRunsEnded(int count, int timeoutMs) {
        return waitUntil([&] { return appLog.count(kRunEnded) >= count; }, timeoutMs);
    }
    // The reasons written in the descriptions of the kept recordings.
    QStringList keptReasons() {
        QStringList reasons;
        for (const QString& name : keptRecordings()) {
            QFile file(home.filePath(".pralo/untranscribed/" + name));
            if (!file.open(QIODevice::ReadOnly)) continue;
            reasons << QJsonDocument::fromJson(file.readAll()).object().value("reason").toString();
        }
        return reasons;
    }
    // Opens History in the home window and presses Try Again on its one row
    // of a recording not transcribed, once the row says `reason`; the screen
    // is kept as `shot` (integration/<shot>.png) before the press when named.
    void tryAgainInHistory(const QString& reason, const QString& shot = {}) {
        const std::optional<AccessibleNode> window =
            openHomeTab(tray, app.processId(), QStringLiteral("History"));
        ASSERT_TRUE(window);
        const auto row = waitForNode(
            *window,
            [](const AccessibleNode& n) { return n.name().startsWith("Not transcribed \u2014 "); },
            10000);
        ASSERT_TRUE(row) << "the History tab lists what was not transcribed";
        EXPECT_EQ(row->description(), reason);
        EXPECT_TRUE(row->find([](const AccessibleNode& n) {
            return n.isButton() && n.name() == QStringLiteral("Delete");
        }));
        const auto button = row->find([](const AccessibleNode& n) {
            return n.isButton() && n.name() == QStringLiteral("Try Again");
        });
        ASSERT_TRUE(button);
        if (!shot.isEmpty()) {
            spin(500);  // the row's look settles
            saveShot(grabScreen(QRect(0, 0, 1280, 800)), QStringLiteral("integration"), shot);
        }
        ASSERT_TRUE(button->doAction("Press"));
    }

    // Starts the program again beside the running editor, as startEditorAndApp
    // does: its ready window comes and goes, then the editor has the keyboard.
    void restartApp() {
        appLog.clear();
        ASSERT_TRUE(startApp()) << appLog.toStdString();
        QElapsedTimer clock;
        clock.start();
        while (visibleAppWindows() == 0 && clock.elapsed() < 5000) spin(50);
        ASSERT_TRUE(waitForNoAppWindow(15000)) << describeAppWindows().toStdString();
        focusEditor();
    }

    // The program's node of that name on the accessibility bus, once there
    // is one.
    std::optional<AccessibleNode> awaitNamed(const QString& name, int timeoutMs = 15000) {
        std::optional<AccessibleNode> found;
        waitUntil(
            [&] {
                found = findAccessible(app.processId(), name);
                return found.has_value();
            },
            timeoutMs);
        return found;
    }

    // The failure pill's Try Again on the accessibility bus, once the pill
    // says why (`told`).
    std::optional<AccessibleNode> failurePillButton(const QString& told = kFailedText) {
        std::optional<AccessibleNode> found;
        waitUntil(
            [&] {
                std::optional<AccessibleNode> pill = findAccessible(app.processId(), told);
                if (!pill) return false;
                found = pill->find([](const AccessibleNode& n) {
                    return n.isButton() && n.name() == QStringLiteral("Try Again");
                });
                return found.has_value();
            },
            20000);
        return found;
    }

    // Dictates (held, or toggled with two presses) while the service fails.
    void dictateWhileDown(bool toggled, const QString& words) {
        if (!toggled) {
            dictate(words);
            return;
        }
        ASSERT_EQ(run("xdotool", {"key", dictationKey}), 0);
        spin(400);
        ASSERT_EQ(run("paplay", {"-d", "mic", speech(words)}), 0);
        spin(300);
        ASSERT_EQ(run("xdotool", {"key", dictationKey}), 0);
    }
};

// A service that takes the upload and never answers.
inline FakeReply silent() {
    FakeReply reply = FakeReply::json(200, R"({"text":"too late"})");
    reply.delay = std::chrono::minutes(10);  // cut short when the server stops
    return reply;
}

}  // namespace pralo::test
