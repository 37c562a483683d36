#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>

#include "core/paths.h"
#include "platform/whisper/whisper_server_engine.h"
#include "support/fake_http_server.h"
#include "support/run_task.h"
#include "ui/home/settings_intelligence.h"
#include "ui_home/settings_test_kit.h"

using namespace std::chrono_literals;
using namespace pralo;
using namespace pralo::test;

namespace {

// Offline Mode set up from the Intelligence card against a loopback model
// host and the stand-in whisper server.
class OfflineDownloadTest : public SettingsTest {
protected:
    OfflineDownloadTest() {
        qputenv("STANDIN_JOURNAL", home.file("standin-journal.jsonl").toUtf8());
        qunsetenv("STANDIN_MODE");
        qunsetenv("STANDIN_READY_AFTER_MS");
        // "ggml" then 400000 bytes of 0x07, 400004 in all; in 100000-byte chunks that is four full
        // chunks and one of 4 bytes.
        modelBytes = QByteArray("ggml") + QByteArray(400000, '\x07');
        WhisperServerOptions options;
        options.program = QStringLiteral(PRALO_WHISPER_STANDIN);
        options.modelUrl = modelHost.url("/ggml-small.bin");
        // The digest and size are taken from the same bytes the host serves, so any change to the
        // served body fails verification.
        options.modelDigest =
            QCryptographicHash::hash(modelBytes, QCryptographicHash::Sha1).toHex();
        options.modelSize = modelBytes.size();
        options.downloadIdleTimeout = 5s;
        options.healthInterval = 100ms;
        localTranscriber = std::make_unique<LocalTranscriber>(
            std::make_shared<WhisperServerEngineFactory>(options));
        // The base fixture's pointer only borrows; this fixture owns the transcriber through
        // localTranscriber.
        transcriber = localTranscriber.get();
    }
    ~OfflineDownloadTest() override {
        // progressHandler is a static member, so it is reset here rather than left behind for the
        // next test.
        LocalTranscriber::progressHandler = nullptr;
        qunsetenv("STANDIN_JOURNAL");
    }

    IntelligenceCard* card() const {
        return static_cast<IntelligenceCard*>(tab->card("Intelligence"));
    }

    // Turns the switch on and records every status the card shows.
    void startSetup() {
        // The fixture's context object is the receiver, so the connection ends when the fixture is
        // destroyed.
        QObject::connect(vm.get(), &HomeViewModel::offlineSetupStatusChanged, &context,
                         [this](const QString& status) { statuses << status; });
        card()->offlineSwitch()->click();
        EXPECT_EQ(toastText(), "Setting up Offline Mode...");
        EXPECT_TRUE(shown(card()->progressBlock()));
    }
    // Spins (moving virtual time for the health polls) until the set-up ends.
    bool waitForEnd() {
        return detail::spin([this] { return !vm->isSettingUpOffline(); }, &time, 100ms, 60s);
    }

    QStringList modelFolder() const {
        // Lists hidden entries too, so a leftover partial or temporary file would make the folder
        // non-empty.
        return QDir(Paths::modelsDir())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    FakeHttpServer modelHost;
    QByteArray modelBytes;
    std::unique_ptr<LocalTranscriber> localTranscriber;
    QStringList statuses;
    QObject context;
};

// Splits the body into 100000-byte chunks with `pause` between them; a pause of 50ms lets the card
// report several percentages before the end.
FakeReply inPieces(const QByteArray& body, std::chrono::milliseconds pause) {
    FakeReply reply;
    reply.body = body;
    reply.chunkSize = 100000;
    reply.chunkDelay = pause;
    return reply;
}

TEST_F(OfflineDownloadTest, TheDownloadShowsItsProgressAndTurnsOfflineModeOn) {
    modelHost.on("GET", "/ggml-small.bin", inPieces(modelBytes, 50ms));
    // German is saved before the set-up and "en" is expected in the file after it.
    Config::shared().language = "de";
    Config::shared().save();
    open();
    startSetup();
    ASSERT_TRUE(waitForEnd());
    EXPECT_TRUE(statuses.contains("Downloading model... 100%"))
        << statuses.join(" | ").toStdString();
    EXPECT_TRUE(statuses.filter("Downloading model...").size() >= 2);
    EXPECT_EQ(modelFolder(), QStringList{"ggml-small.bin"});
    const QJsonObject file = settingsFile();
    EXPECT_TRUE(file.value("offline_mode").toBool());
    EXPECT_EQ(file.value("language").toString(), "en");
    EXPECT_TRUE(card()->offlineSwitch()->isChecked());
    EXPECT_EQ(card()->offlineExplanation()->text(), "Using on-device transcription");
    EXPECT_FALSE(shown(card()->progressBlock()));
    EXPECT_FALSE(shown(card()->failureBlock()));
    shot(card(), "offline_on");
}

TEST_F(OfflineDownloadTest, AWrongChecksumLeavesNoModelAndSaysWhy) {
    QByteArray corrupt = modelBytes;
    // One byte changed at offset 100 keeps the length, so only the SHA-1 check catches it, and the
    // bad file must not stay in the models folder.
    corrupt[100] = 'X';
    modelHost.on("GET", "/ggml-small.bin", inPieces(corrupt, 0ms));
    open();
    startSetup();
    ASSERT_TRUE(waitForEnd());
    EXPECT_TRUE(modelFolder().isEmpty()) << modelFolder().join(",").toStdString();
    EXPECT_FALSE(settingsFile().value("offline_mode").toBool());
    EXPECT_FALSE(card()->offlineSwitch()->isChecked());
    EXPECT_TRUE(shown(card()->failureBlock()));
    EXPECT_EQ(card()->failureText()->text(),
              "Setup failed. Please try again.\nThe model download failed: checksum mismatch.");
    shot(card(), "offline_checksum_failure");
}

TEST_F(OfflineDownloadTest, ADroppedConnectionCanBeRetried) {
    // The first request gets a reply cut after 150000 bytes, a chunk and a half; later requests
    // get the whole body, which the retry's success relies on.
    FakeReply dropped = inPieces(modelBytes, 0ms);
    dropped.dropAfterBytes = 150000;
    modelHost.enqueue("GET", "/ggml-small.bin", dropped);
    modelHost.on("GET", "/ggml-small.bin", inPieces(modelBytes, 0ms));
    open();
    startSetup();
    ASSERT_TRUE(waitForEnd());
    EXPECT_TRUE(modelFolder().isEmpty());
    EXPECT_TRUE(shown(card()->failureBlock()));
    EXPECT_TRUE(card()->failureText()->text().startsWith("Setup failed. Please try again.\n"));

    statuses.clear();
    card()->offlineSwitch()->click();  // again
    // The new click hides the old failure at once, before the new set-up ends.
    EXPECT_FALSE(shown(card()->failureBlock()));
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(modelFolder(), QStringList{"ggml-small.bin"});
    EXPECT_TRUE(settingsFile().value("offline_mode").toBool());
    EXPECT_FALSE(shown(card()->failureBlock()));
    // The second try asked the host again: at least two requests, as Qt sends a
    // GET again on its own when its connection closes before any of the answer
    // has arrived.
    EXPECT_GE(modelHost.requestCount(), 2u);
}

TEST_F(OfflineDownloadTest, CancelStopsTheDownloadAndLeavesNoPartialFile) {
    // 400ms between chunks keeps the download going long enough to cancel partway through.
    modelHost.on("GET", "/ggml-small.bin", inPieces(modelBytes, 400ms));
    open();
    startSetup();
    // Cancelled once the first bytes are on disk.
    ASSERT_TRUE(detail::spin([this] { return !statuses.filter("Downloading model...").isEmpty(); },
                             &time, 100ms, 30s));
    shot(card(), "offline_downloading");
    EXPECT_TRUE(shown(card()->cancelSetupButton()));
    // After the cancel there is no file, offline_mode stays false, the switch is off and no
    // failure shows: a cancel is not reported as a failure.
    card()->cancelSetupButton()->click();
    ASSERT_TRUE(waitForEnd());
    EXPECT_TRUE(modelFolder().isEmpty()) << modelFolder().join(",").toStdString();
    EXPECT_FALSE(settingsFile().value("offline_mode").toBool());
    EXPECT_FALSE(card()->offlineSwitch()->isChecked());
    EXPECT_FALSE(shown(card()->failureBlock()));
    EXPECT_FALSE(shown(card()->progressBlock()));
}

}  // namespace
