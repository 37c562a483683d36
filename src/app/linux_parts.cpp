#include "app/linux_parts.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "backend/backend_client.h"
#include "backend/google_auth_manager.h"
#include "core/config.h"
#include "platform/atspi/atspi_focus_reader.h"
#include "rewrite/smart_rewrite.h"
#include "speech/audio_recorder.h"
#include "speech/local_transcriber.h"
#include "speech/transcriber.h"
#include "speech/voice_isolation.h"
#include "surfaces/menu_bar_controller.h"
#include "surfaces/overlay_window.h"

namespace pralo {

TrayStatusMenu::TrayStatusMenu() : controller_(std::make_unique<MenuBarController>()) {}
TrayStatusMenu::~TrayStatusMenu() = default;

void TrayStatusMenu::setCallbacks(std::function<void()> showHistory,
                                  std::function<void()> toggleMeeting, std::function<void()> quit) {
    controller_->onShowHistory = std::move(showHistory);
    controller_->onToggleMeeting = std::move(toggleMeeting);
    controller_->onQuit = std::move(quit);
}

void TrayStatusMenu::setStatusIcon(int state) {
    controller_->setStatusIcon(state);
}

void TrayStatusMenu::buildMenu() {
    controller_->buildMenu();
}

// ---------------------------------------------------------------------------

OverlayPill::OverlayPill(PointerWatcher* pointerWatcher)
    : overlay_(std::make_unique<OverlayWindow>(Config::shared(), pointerWatcher)) {}
OverlayPill::~OverlayPill() = default;

void OverlayPill::setOnCancel(std::function<void()> handler) {
    overlay_->onCancel = std::move(handler);
}
void OverlayPill::showRecording(bool isReplacing, const QString& appName) {
    overlay_->showRecording(isReplacing, appName);
}
void OverlayPill::showWarmingUp(bool isReplacing, const QString& appName) {
    overlay_->showWarmingUp(isReplacing, appName);
}
void OverlayPill::showCommandMode() {
    overlay_->showCommandMode();
}
void OverlayPill::showProcessing() {
    overlay_->showProcessing();
}
void OverlayPill::showTranscriptionProgress(int current, int total) {
    overlay_->showTranscriptionProgress(current, total);
}
void OverlayPill::showAIResult(const QString& text) {
    overlay_->showAIResult(text);
}
void OverlayPill::showMeeting() {
    overlay_->showMeeting();
}
void OverlayPill::updateMeetingTime(double seconds) {
    overlay_->updateMeetingTime(seconds);
}
void OverlayPill::hide() {
    overlay_->hide();
}

// ---------------------------------------------------------------------------

MicrophoneRecorder::MicrophoneRecorder() : recorder_(std::make_unique<AudioRecorder>()) {}
MicrophoneRecorder::~MicrophoneRecorder() = default;

void MicrophoneRecorder::setOnReady(std::function<void()> handler) {
    recorder_->onReady = std::move(handler);
}
void MicrophoneRecorder::setOnSilence(std::function<void(double)> handler) {
    recorder_->onSilence = std::move(handler);
}
bool MicrophoneRecorder::hasEngine() const {
    return recorder_->hasEngine();
}
void MicrophoneRecorder::setupEngine() {
    recorder_->setupEngine();
}
void MicrophoneRecorder::installDeviceListener() {
    recorder_->installDeviceListener();
}
bool MicrophoneRecorder::isExternalInput() {
    return AudioRecorder::isExternalInput();
}
void MicrophoneRecorder::startRecording() {
    recorder_->startRecording();
}
QStringList MicrophoneRecorder::stopRecording() {
    return recorder_->stopRecording();
}
float MicrophoneRecorder::speechRatio() const {
    return recorder_->speechRatio();
}

// ---------------------------------------------------------------------------

DeferredFocusReader::DeferredFocusReader() = default;
DeferredFocusReader::~DeferredFocusReader() = default;

void DeferredFocusReader::prepare() {
    if (!reader_) reader_ = std::make_unique<AtspiFocusReader>();
}

std::optional<FocusedElement> DeferredFocusReader::focusedElement() {
    prepare();
    return reader_->focusedElement();
}

// ---------------------------------------------------------------------------

QCoro::Task<> CloudDictationServices::prepare() {
    if (Config::shared().offlineMode) {
        try {
            co_await LocalTranscriber::shared().setup();
        } catch (const std::exception&) {
            // The cloud transcriber is prepared anyway.
        }
    }
    co_await Transcriber::shared().setup();
}

QCoro::Task<QString> CloudDictationServices::isolateVoice(QString chunk) {
    const bool enabled = Config::shared().voiceIsolation;
    if (!enabled) co_return chunk;
    co_return co_await QtConcurrent::run([chunk] { return pralo::isolateVoice(chunk, true); });
}

QCoro::Task<TranscriptionResult> CloudDictationServices::transcribe(
    QString audioFile, float speechRatio, std::optional<QString> appBundleId,
    std::optional<QString> previousText, double duration, HttpCancelHandle cancel) {
    TranscriptionResult result;
    try {
        result.text = co_await Transcriber::shared().transcribe(audioFile, speechRatio, appBundleId,
                                                                previousText, duration, cancel);
    } catch (const SpeechError& error) {
        result.error = error.description();
    } catch (const std::exception& error) {
        result.error = QString::fromLocal8Bit(error.what());
    }
    co_return result;
}

QCoro::Task<RewriteResult> CloudDictationServices::rewrite(QString text,
                                                           ContextReader::Context context,
                                                           QString language,
                                                           HttpCancelHandle cancel) {
    // The words the speech service was unsure of, from the last transcription.
    std::optional<QStringList> uncertain;
    if (const auto& meta = Transcriber::shared().lastMeta()) uncertain = meta->lowConfidenceRanges;
    const SmartRewrite::RewriteResult result =
        co_await SmartRewrite::shared().rewrite(text, context, language, uncertain, cancel);
    co_return RewriteResult{result.text, result.rewritten};
}

QCoro::Task<std::optional<QString>> CloudDictationServices::runCommand(
    QString command, ContextReader::Context context, HttpCancelHandle cancel) {
    co_return co_await SmartRewrite::shared().runCommand(command, context, cancel);
}

// ---------------------------------------------------------------------------

QCoro::Task<> BackendAccountServices::refreshGoogleIfNeeded() {
    co_await GoogleAuthManager::shared().refreshIfNeeded();
}
QCoro::Task<> BackendAccountServices::heartbeat() {
    co_await BackendClient::shared().heartbeat();
}
QCoro::Task<> BackendAccountServices::syncProfile() {
    co_await BackendClient::shared().syncProfile();
}
QCoro::Task<> BackendAccountServices::syncStats() {
    co_await BackendClient::shared().syncStats();
}
QCoro::Task<> BackendAccountServices::login(QString email, QString name) {
    co_await BackendClient::shared().login(email, name);
}

}  // namespace pralo
