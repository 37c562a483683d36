// Client-side cost of one Groq transcription of a 10 s chunk against a
// loopback server that answers at once: upload preparation, request building,
// the HTTP exchange on loopback, answer parsing, the segment filter and the
// transcript filters.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "core/config.h"
#include "speech/transcriber.h"
#include "speech/transcript_filters.h"
#include "speech/wav_file.h"
#include "support/fake_http_server.h"

using namespace pralo;

namespace {

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "bench_transcribe";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

QByteArray answer() {
    QJsonArray segments;
    for (int i = 0; i < 4; ++i) {
        segments.append(
            QJsonObject{{"text", QStringLiteral(" Sentence number %1 of the dictation.").arg(i)},
                        {"no_speech_prob", 0.01 * i},
                        {"avg_logprob", -0.2 - 0.1 * i}});
    }
    return QJsonDocument(QJsonObject{{"text", "unused"}, {"segments", segments}})
        .toJson(QJsonDocument::Compact);
}

// 10 s at 16 kHz: quiet room noise with a tone standing in for speech from
// 3 s to 7 s, so the upload preparation has something to trim.
void writeChunk(const QString& path) {
    std::vector<float> samples(160000);
    for (size_t i = 0; i < samples.size(); ++i) {
        const bool speech = i >= 48000 && i < 112000;
        samples[i] = speech ? 0.2f * std::sin(static_cast<float>(i) * 0.05f)
                            : 0.001f * ((i * 7919) % 13 - 6.0f) / 6.0f;
    }
    WavFile::writeFloat(path, samples.data(), samples.size(), 16000);
}

QCoro::Task<> once(Transcriber& transcriber, QString chunk, bool* done, QString* error) {
    try {
        const QString text = co_await transcriber.transcribe(
            chunk, 1.0f, QStringLiteral("org.gnome.gedit"), QStringLiteral("Earlier text."), 10.0);
        benchmark::DoNotOptimize(text);
    } catch (const SpeechError& e) {
        *error = e.description();
    }
    *done = true;
}

void BM_GroqTranscription10s(benchmark::State& state) {
    app();
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_STATE_HOME", (home.path() + "/state").toUtf8());
    test::FakeHttpServer server;
    server.on("POST", "/openai/v1/audio/transcriptions", test::FakeReply::json(200, answer()));
    qputenv("PRALO_GROQ_URL", server.baseUrl().toUtf8());
    qputenv("GROQ_API_KEY", "bench-key");
    Config::shared().customVocabulary = {"Kubernetes", "PostgreSQL", "Tandril"};

    const QString chunk = home.path() + "/chunk.wav";
    writeChunk(chunk);

    Transcriber transcriber;
    for (auto _ : state) {
        bool done = false;
        QString error;
        auto task = once(transcriber, chunk, &done, &error);
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!error.isEmpty()) {
            state.SkipWithError(error.toStdString().c_str());
            break;
        }
    }
}
BENCHMARK(BM_GroqTranscription10s)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same work without the loopback exchange and the upload preparation:
// reading the upload, the prompt,
// the multipart body, parsing the answer, the segment filter and the
// transcript filters. On this machine the exchange itself (Qt's HTTP stack
// pushing 640 KB through loopback) costs more than all of this.
void BM_GroqClientWork10s(benchmark::State& state) {
    app();
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_STATE_HOME", (home.path() + "/state").toUtf8());
    const QString chunk = home.path() + "/chunk.wav";
    writeChunk(chunk);
    const QByteArray reply = answer();
    const QStringList custom = {"Kubernetes", "PostgreSQL", "Tandril"};

    for (auto _ : state) {
        QFile file(chunk);
        file.open(QIODevice::ReadOnly);
        const QByteArray audio = file.readAll();
        const QString prompt = groqPrompt(custom, groqProfessionTerms("work", "developer"),
                                          QStringLiteral("Earlier text."));
        const QByteArray body =
            groqBody(newMultipartBoundary(), "pralo_pre_X.wav", audio, "en", prompt);
        benchmark::DoNotOptimize(body.constData());
        const QJsonObject parsed = QJsonDocument::fromJson(reply).object();
        const GroqSegments kept = filterGroqSegments(parsed.value("segments").toArray(), 10.0);
        QString text;
        if (!isHallucination(kept.text, 1.0f)) text = cleanTranscript(kept.text, false, true);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_GroqClientWork10s)->Unit(benchmark::kMillisecond);

}  // namespace
