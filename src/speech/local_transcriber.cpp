/*
 * Holds one on-device speech engine, made by setup through the factory and then used by
 * transcribe. engineTurn_ lets only one creation or transcription use the engine at a time.
 * Progress goes to a static handler shared by every instance, and setup failures are logged, kept
 * in lastSetupError_ and rethrown. transcribe throws notReady until setup has succeeded. Its text
 * comes from keptText, which drops low-confidence segments and joins the rest.
 */
#include "speech/local_transcriber.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include "core/log.h"
#include "core/paths.h"
#include "core/text_units.h"
#include "core/time_service.h"

namespace pralo {

namespace {
constexpr float kDropLogprob = -1.5f;
}

// reportProgress does nothing while no handler is set.
LocalTranscriber::ProgressHandler LocalTranscriber::progressHandler;

LocalTranscriber& LocalTranscriber::shared() {
    static LocalTranscriber instance;
    return instance;
}

LocalTranscriber::LocalTranscriber(std::shared_ptr<SpeechEngineFactory> factory)
    : factory_(std::move(factory)) {}

void LocalTranscriber::setEngineFactory(std::shared_ptr<SpeechEngineFactory> factory) {
    factory_ = std::move(factory);
}

void LocalTranscriber::reportProgress(const QString& message, double fraction) {
    if (progressHandler) progressHandler(message, fraction);
}

void LocalTranscriber::cancelSetup() {
    // Cancellation is forwarded only while setup runs and a factory exists.
    if (isSettingUp_ && factory_) factory_->cancelDownload();
}

QCoro::Task<> LocalTranscriber::setup() {
    // A call while setup runs, or after it succeeded, returns at once; a failed setup resets
    // isSettingUp_, so a later call tries again.
    if (isSettingUp_ || engine_) co_return;
    isSettingUp_ = true;
    log(QStringLiteral("[Pralo] LocalTranscriber: Setting up..."));
    reportProgress(QStringLiteral("Preparing..."), 0.1);

    // Failure (also "already exists") is not an error here; the engine reports
    // a folder it cannot use.
    makePrivateDir(Paths::modelsDir());
    reportProgress(QStringLiteral("Setting up offline mode..."), 0.2);

    SpeechEngineConfig config;
    config.model = QStringLiteral("small");
    config.downloadFolder = Paths::modelsDir();
    config.download = true;
    config.prewarm = true;
    config.verbose = false;
    config.downloadProgress = [](qint64 received, qint64 total) {
        if (total <= 0) return;
        // Receiving 50 of 200 gives part 0.25, the message "25%" and fraction 0.2 + 0.175 = 0.375,
        // so the download fills 0.2 to 0.9. An unknown total (<= 0) reports nothing.
        const double part = std::clamp(double(received) / double(total), 0.0, 1.0);
        reportProgress(QStringLiteral("Downloading model... %1%").arg(qRound(part * 100)),
                       0.2 + 0.7 * part);
    };

    std::shared_ptr<SpeechEngine> created;
    std::exception_ptr failure;
    // held lives only inside the try block, so the engine turn is given back before the failure is
    // logged and rethrown.
    try {
        if (!factory_) throw SpeechEngineError(QStringLiteral("no on-device engine is available"));
        auto held = co_await engineTurn_.take();
        created = co_await factory_->create(config);
        if (!created) throw SpeechEngineError(QStringLiteral("the engine could not be created"));
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        reportProgress(QStringLiteral("Setup failed"), 0.0);
        QString description;
        try {
            // Rethrowing the exception lets each caught type supply its own text; any other type
            // is reported as "unknown error".
            std::rethrow_exception(failure);
        } catch (const SpeechEngineError& e) {
            description = e.message();
        } catch (const SpeechError& e) {
            description = e.description();
        } catch (const std::exception& e) {
            description = QString::fromUtf8(e.what());
        } catch (...) {
            description = QStringLiteral("unknown error");
        }
        log(QStringLiteral("[Pralo] ERROR: LocalTranscriber setup failed: %1").arg(description));
        lastSetupError_ = description;
        isSettingUp_ = false;
        // The caller receives the original exception, not the description.
        std::rethrow_exception(failure);
    }

    engine_ = std::move(created);
    lastSetupError_.clear();
    reportProgress(QStringLiteral("Ready"), 1.0);
    log(QStringLiteral("[Pralo] LocalTranscriber: Ready (small)"));
    isSettingUp_ = false;
}

QCoro::Task<QString> LocalTranscriber::transcribe(QString audioPath, QString language) {
    if (!engine_) throw LocalTranscriberError::notReady();
    TimeService& time = TimeService::shared();
    const double start = time.monotonicSeconds();

    SpeechDecodingOptions options;
    // With "auto", the language stays unset and the choice is left to the engine.
    if (language != QLatin1String("auto")) options.language = language;

    // Keep the engine alive across the wait, whatever happens to the field.
    const std::shared_ptr<SpeechEngine> engine = engine_;
    std::vector<SpeechResult> results;
    {
        // The turn is released at the closing brace, before filtering and logging.
        auto held = co_await engineTurn_.take();
        results = co_await engine->transcribe(audioPath, options);
    }

    const QString text = keptText(results);
    // The elapsed monotonic time is shown with two decimals, and only the first 60 graphemes of
    // the text reach the log.
    log(QStringLiteral("[Pralo] LocalTranscriber: %1s \u2014 '%2'")
            .arg(QString::asprintf("%.2f", time.monotonicSeconds() - start),
                 logExcerpt(text::firstGraphemes(text, 60))));
    co_return text;
}

QString LocalTranscriber::keptText(const std::vector<SpeechResult>& results) {
    QStringList kept;
    for (const SpeechResult& result : results) {
        for (const SpeechSegment& segment : result.segments) {
            // NaN is not below the limit, so a segment without a value stays.
            if (segment.avgLogprob < kDropLogprob) {
                log(QStringLiteral("[Pralo] LocalTranscriber: Dropped segment (avgLogprob=%1): "
                                   "'%2'")
                        .arg(QString::asprintf("%.2f", double(segment.avgLogprob)),
                             logExcerpt(text::firstGraphemes(segment.text, 40))));
                continue;
            }
            kept.append(segment.text);
        }
    }
    // The segments are joined with single spaces and the result trimmed; with no segments kept,
    // the result is an empty string.
    return kept.join(QLatin1Char(' ')).trimmed();
}

bool LocalTranscriber::isModelDownloaded() {
    const QDir folder(Paths::modelsDir());
    if (!folder.exists()) return false;
    const QStringList entries =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : entries) {
        // Returns true for the first entry whose lowercased name contains "small"; a missing
        // folder or no match gives false. Entry contents are not looked at.
        if (name.toLower().contains(QLatin1String("small"))) return true;
    }
    return false;
}

}  // namespace pralo
