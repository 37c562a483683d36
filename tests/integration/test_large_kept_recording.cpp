// A recording kept for another try whose chunk is as long as the recorder
// ever writes one (480 s, two chunk lengths while its cuts fail): Try Again in
// History sends the whole of it and brings its text once. The program's peak
// memory during the Try Again is recorded (bench/kept_recording_memory.sh
// runs this test for the figures).
#include <cmath>
#include <iostream>

#include <QDateTime>
#include <QJsonArray>
#include <QUuid>

#include "core/transcription_failure.h"
#include "integration/accessible_tree.h"
#include "integration/end_to_end_fixture.h"
#include "integration/home_window_kit.h"

using namespace pralo;
using namespace pralo::test;

namespace {

// A value of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); -1 when absent.
qint64 statusKb(qint64 pid, const QByteArray& key) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ')[0].toLongLong();
    }
    return -1;
}

// Starts the process's peak memory afresh from what it holds now.
bool resetPeak(qint64 pid) {
    QFile refs(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

class LargeKeptRecording : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(startAccessibilityClient());
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    }

    // A recording kept a minute ago, as a failed dictation leaves it: its
    // description and its one chunk of `seconds` of 16 kHz float audio, half
    // a second of tone and half a second of quiet in turn.
    void keepRecording(double seconds) {
        const QString folder = home.filePath(".pralo/untranscribed");
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QDateTime created = QDateTime::currentDateTimeUtc().addSecs(-60);
        const QString id = created.toString(QStringLiteral("yyyyMMdd-HHmmss-")) + "a1b2c3";
        std::vector<float> samples(size_t(seconds * 16000));
        for (size_t i = 0; i < samples.size(); ++i) {
            const bool tone = (i / 8000) % 2 == 0;
            samples[i] = tone ? 0.2f * float(std::sin(2 * M_PI * 220.0 * double(i) / 16000)) : 0;
        }
        chunk = folder + '/' + id + ".1.wav";
        ASSERT_TRUE(WavFile::writeFloat(chunk, samples.data(), samples.size(), 16000));
        const QJsonObject description{
            {"created", created.toString(Qt::ISODate)},
            {"duration", seconds},
            {"speech_ratio", 0.5},
            {"command_mode", false},
            {"reason", failureName(TranscriptionFailure::NoAnswer)},
            {"context", QJsonObject{{"app_name", "Editor"}, {"has_text_field", true}}},
            {"chunks", QJsonArray{QJsonObject{{"file", id + ".1.wav"}}}},
            {"entry_id", QUuid::createUuid().toString(QUuid::WithoutBraces)}};
        QFile file(folder + '/' + id + ".json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(description).toJson(QJsonDocument::Compact));
        file.close();
        for (const QString& path : {chunk, file.fileName()})
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    QStringList historyTexts() {
        QStringList texts;
        for (const QJsonValue& record : stats().value("history").toArray()) {
            texts << record.toObject().value("full_text").toString();
        }
        return texts;
    }

    QString chunk;
};

TEST_F(LargeKeptRecording, TryAgainInHistoryOnTheRecordersLargestChunkBringsItsTextOnce) {
    ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"smart_rewrite": false})"));
    ASSERT_NO_FATAL_FAILURE(keepRecording(480));
    const qint64 chunkBytes = QFileInfo(chunk).size();
    transcriptAnswer = R"({"text":"the longest chunk of all"})";
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    const std::optional<AccessibleNode> window =
        openHomeTab(tray, app.processId(), QStringLiteral("History"));
    ASSERT_TRUE(window);
    const auto row = waitForNode(
        *window,
        [](const AccessibleNode& n) { return n.name().startsWith("Not transcribed \u2014 "); },
        10000);
    ASSERT_TRUE(row) << "the History tab lists the kept recording";
    const auto button = row->find([](const AccessibleNode& n) {
        return n.isButton() && n.name() == QStringLiteral("Try Again");
    });
    ASSERT_TRUE(button);

    spin(1000);  // the window settled
    const qint64 pid = app.processId();
    const bool peakFromHere = resetPeak(pid);
    const qint64 before = statusKb(pid, "VmRSS");
    ASSERT_TRUE(button->doAction("Press"));
    ASSERT_TRUE(
        spinUntil([&] { return historyTexts() == QStringList{"The longest chunk of all"}; }, 60000))
        << historyTexts().join('|').toStdString() << "\n"
        << appLog.toStdString();
    const qint64 peak = statusKb(pid, "VmHWM");
    // Done once the kept recording has gone.
    ASSERT_TRUE(spinUntil(
        [&] {
            return QDir(home.filePath(".pralo/untranscribed")).entryList(QDir::Files).isEmpty();
        },
        10000));
    EXPECT_EQ(historyTexts(), QStringList{"The longest chunk of all"}) << "exactly once";

    // The whole recording went: the upload holds every sample of it (16-bit
    // now, the quiet at its ends trimmed at most).
    const std::vector<RecordedRequest> uploads = transcriptionRequests();
    ASSERT_EQ(uploads.size(), 1u);
    const QString uploaded = home.filePath("uploaded.wav");
    {
        QFile file(uploaded);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(uploadedFile(uploads[0]));
    }
    const std::optional<WavFile::Audio> audio = WavFile::read(uploaded);
    ASSERT_TRUE(audio.has_value()) << "a whole WAV file arrived";
    const qint64 samples = 480LL * 16000;
    EXPECT_GE(qint64(audio->samples.size()), samples - 16000)
        << "no more than the quiet at the ends trimmed";
    EXPECT_LE(qint64(audio->samples.size()), samples);
    EXPECT_EQ(uploads[0].header("Content-Length"), QByteArray::number(uploads[0].body.size()));

    RecordProperty("chunk_bytes", std::to_string(chunkBytes));
    RecordProperty("rss_before_kb", std::to_string(before));
    if (peakFromHere) RecordProperty("try_again_peak_kb", std::to_string(peak));
    std::cout << "kept recording of " << chunkBytes / 1000 << " kB: memory before Try Again "
              << before / 1024 << " MB, peak during it "
              << (peakFromHere ? std::to_string(peak / 1024) + " MB" : std::string("unknown"))
              << "\n";
}

}  // namespace
