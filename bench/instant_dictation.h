#pragma once

// A dictation road that costs only what it must between the trigger's
// release and the paste: a recorder that hands back a real 2 s chunk file at
// once, and the real speech-to-text client uploading it to a loopback Groq
// stand-in that answers at once (no rewrite). For the release-to-paste
// benchmarks.
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QStringList>

#include "core/app_delegate.h"
#include "core/config.h"
#include "core/paths.h"
#include "core/recording_files.h"
#include "speech/audio_recorder.h"
#include "speech/transcriber.h"
#include "support/fake_http_server.h"
#include "support/temp_home.h"

namespace pralo::bench {

class InstantRecorder : public DictationRecorder {
public:
    QString folder;
    void setOnReady(std::function<void()> handler) override { onReady = std::move(handler); }
    void setOnSilence(std::function<void(double)>) override {}
    bool hasEngine() const override { return true; }
    void setupEngine() override {}
    void installDeviceListener() override {}
    bool isExternalInput() override { return false; }
    bool startRecording() override {
        id = RecordingFiles::newId();
        // The real recorder makes the run's audio folder at the press, for
        // the recording it writes as it records.
        Paths::tempAudioDir();
        if (onReady) onReady();
        return true;
    }
    // Named as a dictation's files are: they stay until its text is in History.
    QString recordingId() const override { return id; }
    QStringList stopRecording() override {
        const QString path = folder + '/' + RecordingFiles::chunkName(id, 1);
        std::vector<float> samples(32000);
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] = 0.3f * std::sin(2 * 3.14159265 * 220.0 * double(i) / 16000.0);
        }
        AudioRecorder::writeWAV(samples, path, 16000);
        return {path};
    }
    float speechRatio() const override { return 1.0f; }
    std::function<void()> onReady;
    QString id;
};

class InstantServices : public DictationServices {
public:
    QCoro::Task<> prepare() override { co_return; }
    QCoro::Task<QString> isolateVoice(QString chunk) override { co_return chunk; }
    QCoro::Task<TranscriptionResult> transcribe(QString file, float ratio,
                                                std::optional<QString> bundle,
                                                std::optional<QString> previous, double duration,
                                                HttpCancelHandle cancel) override {
        TranscriptionResult result;
        try {
            result.text = co_await Transcriber::shared().transcribe(file, ratio, bundle, previous,
                                                                    duration, cancel);
        } catch (const std::exception& error) {
            result.error = QString::fromLocal8Bit(error.what());
        }
        co_return result;
    }
    QCoro::Task<RewriteResult> rewrite(QString text, ContextReader::Context, QString,
                                       HttpCancelHandle) override {
        co_return RewriteResult{text, true};
    }
    QCoro::Task<std::optional<QString>> runCommand(QString, ContextReader::Context,
                                                   HttpCancelHandle) override {
        co_return std::nullopt;
    }
};

// The loopback speech service, a private home and the delegate's parts on
// these; `answer` is what the service transcribes.
struct InstantRoad {
    explicit InstantRoad(const QByteArray& answer) {
        groq.on("POST", "/openai/v1/audio/transcriptions",
                pralo::test::FakeReply::json(200, answer));
        qputenv("PRALO_GROQ_URL", groq.baseUrl().toUtf8());
        qputenv("GROQ_API_KEY", "bench-key");
        qputenv("PRALO_BACKEND_URL", "http://127.0.0.1:9");
        Config::shared().smartRewrite = false;
        parts.makeRecorder = [this] {
            auto recorder = std::make_unique<InstantRecorder>();
            recorder->folder = home.path();
            return recorder;
        };
        parts.services = &services;
    }

    pralo::test::TempHome home;
    pralo::test::FakeHttpServer groq;
    InstantServices services;
    AppParts parts;
};

}  // namespace pralo::bench
