/*
 * Runs whisper.cpp's whisper-server as a child process on a loopback port and sends it audio files
 * over HTTP for transcription. The factory's create finds the program, downloads the model when it
 * is missing, builds the engine and waits for its start. Both start and transcribe first take
 * turn_, so only one coroutine at a time runs startLocked or a request. startLocked picks a port,
 * launches the process and polls /health until it answers 200. onFinished and stopProcess share
 * process_, stopping_, lastExitCode_ and outputTail_: the first records an exit and drops that
 * process, the second kills it and disconnects it.
 */
#include "platform/whisper/whisper_server_engine.h"

#include <sys/prctl.h>

#include <csignal>

#include <QCoreApplication>
#include <QCoro/QCoroProcess>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStandardPaths>
#include <QTcpServer>
#include <QUuid>

#include "core/answer_limits.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/service_urls.h"
#include "core/time_service.h"

namespace pralo {

using namespace std::chrono_literals;

namespace {

// outputTail_ keeps at most this many bytes of the server's merged output, which is enough for the
// last line quoted when the server exits early.
constexpr qsizetype kOutputTailBytes = 2000;
// Bounds each single /health request; startTimeout separately bounds the whole wait.
constexpr auto kHealthRequestTimeout = 2s;

const QString kMissingProgram = QStringLiteral(
    "whisper-server was not found. Offline mode needs whisper.cpp's whisper-server program: "
    "install whisper.cpp and put whisper-server on PATH, or set PRALO_WHISPER_SERVER to its path");

// A port that was free on the loopback interface a moment ago.
int freeLoopbackPort() {
    // Port 0 lets the system pick a free port; the probe closes again so whisper-server can bind
    // that port, and 0 is returned when listening fails.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    const int port = probe.serverPort();
    probe.close();
    return port;
}

// Trimming first drops a trailing newline, so "loading\nerror: bad model\n" gives "error: bad
// model"; empty output gives an empty string.
QString lastLine(const QByteArray& output) {
    const QList<QByteArray> lines = output.trimmed().split('\n');
    return lines.isEmpty() ? QString() : QString::fromUtf8(lines.last().trimmed());
}

// QString::number ignores the locale, so -1.2 is always passed as "-1.20" and never with a decimal
// comma.
QString thresholdText(double value) {
    return QString::number(value, 'f', 2);
}

// Builds multipart/form-data by hand: the WAV part first, then three text fields, each opened by
// "--" plus the boundary, and the body closed by the boundary followed by "--". The 1024 extra
// reserved bytes cover the part headers.
QByteArray inferenceBody(const QByteArray& boundary, const QString& fileName,
                         const QByteArray& audio, const QString& language) {
    QByteArray body;
    body.reserve(audio.size() + 1024);
    auto field = [&](const char* name, const QByteArray& value) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                "\"\r\n\r\n" + value + "\r\n";
    };
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
            fileName.toUtf8() + "\"\r\nContent-Type: audio/wav\r\n\r\n";
    body += audio;
    body += "\r\n";
    field("temperature", "0.0");
    field("response_format", "verbose_json");
    field("language", language.toUtf8());
    body += "--" + boundary + "--\r\n";
    return body;
}

// None when a text it reads is not text.
std::optional<std::vector<SpeechResult>> parseInference(const QJsonObject& answer) {
    // Every segment object adds one SpeechSegment, and non-object items are skipped; without a
    // segments array the top-level text becomes the only segment, or none when absent. Everything
    // goes into one SpeechResult, so a successful parse returns exactly one result.
    SpeechResult result;
    const QJsonValue segments = answer.value(QLatin1String("segments"));
    if (segments.isArray()) {
        for (const QJsonValue& value : segments.toArray()) {
            if (!value.isObject()) continue;
            const QJsonObject object = value.toObject();
            SpeechSegment segment;
            const QJsonValue text = object.value(QLatin1String("text"));
            const QJsonValue logprob = object.value(QLatin1String("avg_logprob"));
            // A text of another JSON type rejects the whole answer rather than just this segment.
            if (!isTextOrMissing(text)) return std::nullopt;
            segment.text = text.toString();
            if (logprob.isDouble()) segment.avgLogprob = static_cast<float>(logprob.toDouble());
            result.segments.push_back(segment);
        }
    } else {
        const QJsonValue text = answer.value(QLatin1String("text"));
        if (!isTextOrMissing(text)) return std::nullopt;
        if (text.isString()) result.segments.push_back({text.toString()});
    }
    return std::vector<SpeechResult>{result};
}

}  // namespace

// The message prefers the server's "error" text, else up to 1024 bytes of the body; for example,
// status 500 with {"error":"bad audio"} gives "whisper-server failed (status 500): bad audio". An
// "error" string also fails an answer with status 200.
std::vector<SpeechResult> readInferenceAnswer(const HttpResponse& response) {
    const std::optional<QJsonObject> answer = response.jsonObject();
    const QJsonValue error = answer ? answer->value(QLatin1String("error")) : QJsonValue();
    if (response.status != 200 || !answer || error.isString()) {
        const QString detail =
            logExcerpt(error.isString() ? error.toString()
                                        : QString::fromUtf8(response.body.left(1024)).trimmed());
        throw SpeechEngineError(
            QStringLiteral("whisper-server failed (status %1)%2")
                .arg(QString::number(response.status),
                     detail.isEmpty() ? QString() : QStringLiteral(": ") + detail));
    }
    std::optional<std::vector<SpeechResult>> results = parseInference(*answer);
    if (!results) throw SpeechEngineError(QStringLiteral("whisper-server sent an invalid answer"));
    return *results;
}

QString findWhisperServerProgram() {
    const QString configured = qEnvironmentVariable("PRALO_WHISPER_SERVER");
    if (!configured.isEmpty()) {
        const QFileInfo info(configured);
        if (info.isFile() && info.isExecutable()) return info.absoluteFilePath();
        // A bare name is looked up on PATH like the default.
        if (!configured.contains(QLatin1Char('/'))) {
            return QStandardPaths::findExecutable(configured);
        }
        // A path with a slash that is not an executable file gives empty, with no fallback to
        // PATH, so create reports the missing program.
        return {};
    }
    return QStandardPaths::findExecutable(QStringLiteral("whisper-server"));
}

WhisperServerEngine::WhisperServerEngine(QString program, QString modelPath,
                                         WhisperServerOptions options)
    : program_(std::move(program)), modelPath_(std::move(modelPath)), options_(std::move(options)) {
    // Quitting the application kills the server even while the engine is still held elsewhere;
    // without an application instance only the destructor stops it.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &WhisperServerEngine::stop);
    }
}

WhisperServerEngine::~WhisperServerEngine() {
    stop();
}

bool WhisperServerEngine::isRunning() const {
    // process_ is a QPointer, so it reads null once the QProcess has been deleted.
    return process_ && process_->state() != QProcess::NotRunning;
}

qint64 WhisperServerEngine::processId() const {
    return process_ ? process_->processId() : 0;
}

QCoro::Task<> WhisperServerEngine::start() {
    // held keeps the turn until this coroutine ends; a second start queued behind the first finds
    // the server running and launches nothing.
    auto held = co_await turn_.take();
    if (isRunning()) co_return;
    co_await startLocked();
}

QCoro::Task<> WhisperServerEngine::startLocked() {
    // Every launch asks for a new port, so transcribe must read port_ again after a restart.
    port_ = freeLoopbackPort();
    if (port_ == 0)
        throw SpeechEngineError(QStringLiteral("no free loopback port for whisper-server"));
    // Cleared so an early-exit message quotes only this launch's output.
    outputTail_.clear();

    auto* process = new QProcess(this);
    process_ = process;
    process->setProgram(program_);
    process->setArguments({
        QStringLiteral("--model"),
        modelPath_,
        QStringLiteral("--host"),
        QStringLiteral("127.0.0.1"),
        QStringLiteral("--port"),
        QString::number(port_),
        QStringLiteral("--no-speech-thold"),
        thresholdText(0.6),
        QStringLiteral("--logprob-thold"),
        thresholdText(-1.2),
        QStringLiteral("--entropy-thold"),
        thresholdText(kWhisperEntropyThreshold),
    });
    // Merged so that stderr lines reach outputTail_ as well.
    process->setProcessChannelMode(QProcess::MergedChannels);
    // The server must not outlive us, even when we are killed.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // If 1500 bytes are held and 800 arrive, the 2300 bytes are cut back to the last 2000.
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        outputTail_ += process->readAllStandardOutput();
        if (outputTail_.size() > kOutputTailBytes)
            outputTail_ = outputTail_.right(kOutputTailBytes);
    });
    connect(process, &QProcess::finished, this, &WhisperServerEngine::onFinished);

    // Waits for the start or its failure without blocking the event loop.
    const bool started = co_await qCoro(process).start();
    if (!started) {
        const QString reason = process->errorString();
        // errorString is read before stopProcess schedules the QProcess for deletion; clearing
        // process_ lets the next start begin anew.
        stopProcess();
        throw SpeechEngineError(
            QStringLiteral("whisper-server could not be started: %1").arg(reason));
    }

    // Counted in polls rather than read from the clock, so the limit means the
    // same however long each poll takes.
    TimeService& time = TimeService::shared();
    // With the defaults, 120000 / 250 gives 480 polls, so up to 481 requests; the max keeps at
    // least one retry when startTimeout is shorter than the interval.
    const qint64 polls = std::max<qint64>(1, options_.startTimeout / options_.healthInterval);
    QUrl health;
    health.setScheme(QStringLiteral("http"));
    health.setHost(QStringLiteral("127.0.0.1"));
    health.setPort(port_);
    health.setPath(QStringLiteral("/health"));
    for (qint64 poll = 0;; ++poll) {
        // A server that dies while loading, for instance on a bad model file, ends the wait at
        // once with its exit code instead of polling until the timeout.
        if (!isRunning()) {
            const QString last = lastLine(outputTail_);
            throw SpeechEngineError(
                QStringLiteral("whisper-server exited before it was ready (exit code %1)%2")
                    .arg(QString::number(lastExitCode_),
                         last.isEmpty() ? QString() : QStringLiteral(": ") + last));
        }
        HttpRequest request = HttpRequest::get(health);
        request.setTimeout(kHealthRequestTimeout).setAnswerLimit(answer_limits::kWhisperServer);
        const HttpResponse response = co_await HttpClient::shared().send(std::move(request));
        // Ready only if the process is still alive after the 200; otherwise the next pass reports
        // its exit.
        if (response.status == 200 && isRunning()) co_return;
        // Tested after the request, so the final poll still gets its chance before the start
        // fails.
        if (poll >= polls) {
            stopProcess();
            throw SpeechEngineError(
                QStringLiteral("whisper-server did not become ready within %1 s")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(options_.startTimeout)
                             .count()));
        }
        // The turn stays held while sleeping, so no transcription can slip in before the server is
        // ready.
        co_await time.sleep(options_.healthInterval);
    }
}

void WhisperServerEngine::onFinished(int exitCode, QProcess::ExitStatus status) {
    auto* process = qobject_cast<QProcess*>(sender());
    // A crash is recorded as -1, because Qt's exit code carries no meaning for CrashExit.
    lastExitCode_ = status == QProcess::CrashExit ? -1 : exitCode;
    // Picks up what is left in the pipe so the final lines reach the tail.
    if (process) outputTail_ += process->readAllStandardOutput();
    // stopping_ is set only inside stopProcess, so kills made there are not logged as unexpected.
    if (!stopping_) {
        log(QStringLiteral("[Pralo] ERROR: whisper-server stopped unexpectedly (exit code %1); "
                           "it is started again for the next transcription")
                .arg(lastExitCode_));
    }
    // The sender may be an older process already replaced; only the current one is cleared, so a
    // late finish cannot drop a running server.
    if (process && process == process_) {
        process_ = nullptr;
        process->deleteLater();
    }
}

void WhisperServerEngine::stop() {
    stopProcess();
}

void WhisperServerEngine::stopProcess() {
    if (!process_) return;
    stopping_ = true;
    QProcess* process = process_;
    if (process->state() != QProcess::NotRunning) {
        // The server keeps nothing worth a graceful end, and a quit must not
        // wait for it to agree: it is killed, and only its exit (which it
        // cannot hold up) is waited for.
        process->kill();
        // waitForFinished blocks for up to a second and may deliver finished, running onFinished,
        // which clears process_ itself; hence the check below.
        process->waitForFinished(1000);
    }
    if (process_ == process) {
        process_ = nullptr;
        // Disconnecting keeps a process that outlives the wait from reaching onFinished or the
        // output handler later.
        process->disconnect(this);
        process->deleteLater();
    }
    // Reset so later unexpected exits are logged again.
    stopping_ = false;
}

QCoro::Task<std::vector<SpeechResult>> WhisperServerEngine::transcribe(
    QString path, SpeechDecodingOptions options) {
    auto held = co_await turn_.take();
    // The server starts lazily: one that died since the last use is relaunched here, under the
    // same turn.
    if (!isRunning()) co_await startLocked();

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw SpeechEngineError(QStringLiteral("could not read %1: %2")
                                    .arg(QFileInfo(path).fileName(), file.errorString()));
    }
    // The whole file is read into memory and sent as a single part.
    const QByteArray audio = file.readAll();

    // A fresh UUID per request serves as the multipart boundary.
    const QByteArray boundary = QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port_);
    url.setPath(QStringLiteral("/inference"));
    HttpRequest request = HttpRequest::post(url);
    request.setTimeout(options_.inferenceTimeout).setAnswerLimit(answer_limits::kWhisperServer);
    // The server itself holds the thresholds; per request it takes the language.
    request.setBody(inferenceBody(boundary, QFileInfo(path).fileName(), audio,
                                  options.language.value_or(QStringLiteral("auto"))),
                    "multipart/form-data; boundary=" + boundary);

    // Sent as a copy, so the request can be resent below.
    HttpResponse response = co_await HttpClient::shared().send(request);
    // Waits up to 10 × 100 ms for the process's end to be seen; if it still runs after that,
    // nothing is resent and the failure is reported below.
    if (response.error == HttpError::Refused || response.error == HttpError::ConnectionClosed) {
        // The server may have died (before or during this request). Once its
        // end is seen, start it again and resend once; transcribing the same
        // file again is harmless.
        for (int i = 0; i < 10 && isRunning(); ++i) {
            co_await TimeService::shared().sleep(std::chrono::milliseconds(100));
        }
        if (!isRunning()) {
            co_await startLocked();
            // startLocked picked a new port, so the URL must follow it.
            url.setPort(port_);
            request.url = url;
            response = co_await HttpClient::shared().send(std::move(request));
        }
    }
    // Without any answer, a stopped process is reported as a crash and anything else as the HTTP
    // error.
    if (!response.hasAnswer()) {
        if (!isRunning()) {
            throw SpeechEngineError(
                QStringLiteral("whisper-server stopped during a transcription"));
        }
        throw SpeechEngineError(
            QStringLiteral("whisper-server did not answer: %1").arg(httpErrorText(response.error)));
    }
    // Non-200 and error answers turn into SpeechEngineError there.
    co_return readInferenceAnswer(response);
}

WhisperServerEngineFactory::WhisperServerEngineFactory(WhisperServerOptions options)
    : options_(std::move(options)) {}

void WhisperServerEngineFactory::cancelDownload() {
    // Reaches the download that create stored in download_; without one this does nothing.
    if (download_) download_->cancel();
}

QCoro::Task<std::shared_ptr<SpeechEngine>> WhisperServerEngineFactory::create(
    SpeechEngineConfig config) {
    // Checked first, so a missing program does not cost a model download.
    const QString program =
        options_.program.isEmpty() ? findWhisperServerProgram() : options_.program;
    if (program.isEmpty() || !QFileInfo(program).isExecutable()) {
        throw SpeechEngineError(kMissingProgram);
    }

    // For example, the model "small" gives ggml-small.bin.
    const QString fileName = QStringLiteral("ggml-%1.bin").arg(config.model);
    const QString folder =
        config.downloadFolder.isEmpty() ? Paths::modelsDir() : config.downloadFolder;
    const QString modelPath = folder + QLatin1Char('/') + fileName;

    // An existing file is used as it is; the digest is checked only on download.
    if (!QFileInfo::exists(modelPath)) {
        if (!config.download) {
            throw SpeechEngineError(QStringLiteral("the model %1 is missing").arg(fileName));
        }
        if (!makePrivateDir(folder)) {
            throw SpeechEngineError(QStringLiteral("the model folder cannot be created"));
        }
        const QUrl url = options_.modelUrl.isEmpty()
                             ? ServiceUrls::endpoint(Service::Model, QLatin1Char('/') + fileName)
                             : options_.modelUrl;
        // An empty or unacceptable URL fails before any request is made.
        if (url.isEmpty() || !ServiceUrls::isAcceptableBase(url)) {
            throw SpeechEngineError(
                QStringLiteral("no acceptable download location for the model"));
        }
        log(QStringLiteral("[Pralo] LocalTranscriber: Downloading %1...").arg(fileName));
        HttpRequest request = HttpRequest::get(url);
        // Nothing larger than the published file is accepted.
        request.setTimeout(options_.downloadIdleTimeout).setAnswerLimit(options_.modelSize);
        const HttpCancelHandle cancel = makeHttpCancel();
        request.setCancel(cancel);
        // Stored so cancelDownload can reach it while this coroutine waits.
        download_ = cancel;
        // Either callback may be empty; each one present is called for every progress step.
        HttpProgress progress = [own = options_.downloadProgress, asked = config.downloadProgress](
                                    qint64 received, qint64 total) {
            if (own) own(received, total);
            if (asked) asked(received, total);
        };
        QCoro::Task<HttpResponse> downloading = HttpClient::shared().download(
            std::move(request), modelPath, std::move(progress), options_.modelDigest);
        const HttpResponse response = co_await std::move(downloading);
        // Reset only if no later create has replaced the handle meanwhile.
        if (download_ == cancel) download_.reset();
        // Transport errors are checked before the status, so a cancelled or refused download names
        // its cause.
        if (response.error != HttpError::None) {
            throw SpeechEngineError(
                QStringLiteral("the model download failed: %1").arg(httpErrorText(response.error)));
        }
        if (!response.isSuccess()) {
            throw SpeechEngineError(
                QStringLiteral("the model download failed: HTTP status %1").arg(response.status));
        }
    }

    auto engine = std::make_shared<WhisperServerEngine>(program, modelPath, options_);
    // create returns only a server that answered /health; a start failure propagates as
    // SpeechEngineError.
    co_await engine->start();
    co_return engine;
}

}  // namespace pralo
