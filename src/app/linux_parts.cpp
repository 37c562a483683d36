/*
 * Adapts this platform's concrete objects to the delegate's abstract parts, mostly by forwarding
 * each call to one owned object or shared singleton. TrayStatusMenu wraps a MenuBarController and,
 * when a StatusNotifier watcher is present, also its own StatusNotifierItem, which is kept in step
 * with the controller's menu model and icon state. Tray availability changes from either the
 * StatusNotifier watch or the X11 selections end in the one stored callback. DeferredFocusReader
 * makes its AT-SPI reader on the first prepare or read. CloudDictationServices carries state
 * between calls: transcribe stores the low-confidence ranges that the following rewrite hands to
 * SmartRewrite.
 */
#include "app/linux_parts.h"

#include <QPointer>
#include <QSystemTrayIcon>

#include "backend/auto_updater.h"
#include "backend/backend_client.h"
#include "backend/google_auth_manager.h"
#include "core/config.h"
#include "platform/atspi/atspi_focus_reader.h"
#include "platform/desktop_notifications.h"
#include "platform/linux/status_notifier_item.h"
#include "platform/linux/status_notifier_watch.h"
#include "platform/x11/x11_desktop_selections.h"
#include "rewrite/profession_tables.h"
#include "rewrite/smart_rewrite.h"
#include "speech/audio_recorder.h"
#include "speech/local_transcriber.h"
#include "speech/transcriber.h"
#include "speech/voice_isolation.h"
#include "surfaces/menu_bar_controller.h"
#include "surfaces/overlay_window.h"
#include "surfaces/status_icon.h"

namespace pralo {

namespace {

// The microphone line names the recorder's default input.
InputDeviceInfo currentInputDevice() {
    // No default input gives an empty name rather than no line; whether the input is external is
    // read on its own.
    return {AudioRecorder::currentInputDeviceName().value_or(QString()),
            AudioRecorder::isExternalInput()};
}

MenuBarController::Sources withInputDevice(MenuBarController::Sources sources) {
    // Only an empty source is filled in, so a caller's own inputDevice source wins.
    if (!sources.inputDevice) sources.inputDevice = currentInputDevice;
    return sources;
}

// The menu as the panel shows it.
QList<StatusNotifierItem::MenuEntry> menuEntries(const QList<MenuRow>& rows) {
    QList<StatusNotifierItem::MenuEntry> entries;
    // Rows map one to one and in order, so the panel's entry index equals the row's index in
    // menuModel, which the menuEntryChosen handler relies on.
    for (const MenuRow& row : rows) entries.append({row.text, row.enabled, row.separator});
    return entries;
}

}  // namespace

TrayStatusMenu::TrayStatusMenu(X11DesktopSelections* selections, MenuBarController::Sources sources)
    : selections_(selections), statusNotifiers_(std::make_unique<StatusNotifierWatch>()) {
    // Decided once, as Qt decides for its own tray icon: a desktop with a
    // StatusNotifier watcher gets the program's own item, which hears where
    // the panel was clicked.
    const bool statusNotifier = StatusNotifierItem::watcherPresent();
    // The watcher check picks the icon mode: ShownElsewhere when this program's own item will show
    // the state, QtTrayIcon otherwise.
    controller_ =
        std::make_unique<MenuBarController>(withInputDevice(std::move(sources)), nullptr,
                                            statusNotifier ? MenuBarController::Icon::ShownElsewhere
                                                           : MenuBarController::Icon::QtTrayIcon);
    // The controller's update item lands here, where the updater's result is connected on first
    // use.
    controller_->onCheckForUpdates = [this] { checkForUpdates(); };
    if (statusNotifier) {
        item_ = std::make_unique<StatusNotifierItem>(QStringLiteral("Tandril"));
        MenuBarController* controller = controller_.get();
        StatusNotifierItem* item = item_.get();
        // The item gets the current icon and menu at once; the connections below only carry later
        // changes.
        item->setIcon(statusTrayIcon(controller->statusIconState()));
        item->setMenu(menuEntries(controller->menuModel()));
        // The item is the connection's context, so these handlers are disconnected when item_ is
        // destroyed.
        QObject::connect(controller, &MenuBarController::menuBuilt, item, [controller, item] {
            item->setMenu(menuEntries(controller->menuModel()));
        });
        QObject::connect(controller, &MenuBarController::statusIconChanged, item,
                         [item](int state) { item->setIcon(statusTrayIcon(state)); });
        // Both clicks the panel leaves to the program open the menu where
        // the panel says.
        QObject::connect(item, &StatusNotifierItem::activated, controller,
                         [controller](QPoint position) { controller->openMenu(position); });
        QObject::connect(item, &StatusNotifierItem::contextMenuRequested, controller,
                         [controller](QPoint position) { controller->openMenu(position); });
        QObject::connect(item, &StatusNotifierItem::menuEntryChosen, controller,
                         [controller](int index) {
                             const QList<MenuRow>& rows = controller->menuModel();
                             // The index comes from the panel and may not match the current rows;
                             // one outside them is ignored.
                             if (index >= 0 && index < rows.size())
                                 controller->perform(rows.at(index).action);
                         });
        item->show();
    }
    // Both sources of change reach the same callback, which may not have been set yet.
    QObject::connect(statusNotifiers_.get(), &StatusNotifierWatch::changed, controller_.get(),
                     [this] {
                         if (trayChanged_) trayChanged_();
                     });
    if (selections_) {
        // The observer's id is kept so the destructor can remove it; the handler captures this.
        selectionsObserver_ = selections_->addObserver([this] {
            if (trayChanged_) trayChanged_();
        });
    }
}

TrayStatusMenu::~TrayStatusMenu() {
    // Removed here so the selections never call into a destroyed menu.
    if (selections_ && selectionsObserver_) selections_->removeObserver(*selectionsObserver_);
}

bool trayShown(const StatusNotifierWatch& statusNotifiers, const X11DesktopSelections* selections) {
    // Either host is enough; with null selections only a StatusNotifier host counts.
    return statusNotifiers.hasHost() || (selections && selections->hasXEmbedTray());
}

bool TrayStatusMenu::isTrayAvailable() const {
    return trayShown(*statusNotifiers_, selections_);
}

void TrayStatusMenu::setOnTrayAvailabilityChanged(std::function<void()> changed) {
    trayChanged_ = std::move(changed);
}

void TrayStatusMenu::checkForUpdates() {
    // The updater exists from the first check on; its outcome shows as the
    // tray's message.
    AutoUpdater& updater = AutoUpdater::shared();
    // Connected once: a connection per check would show each later result once per earlier check.
    if (!updaterConnected_) {
        updaterConnected_ = true;
        QObject::connect(
            &updater, &AutoUpdater::checkFinished, controller_.get(),
            [this](const AutoUpdater::CheckResult& result) {
                // The message is built once and captured by value, since showing it may be
                // deferred.
                const QString message = result.message();
                // The notification's callback can run later; the QPointer lets it skip showing
                // once the controller is gone.
                QPointer<MenuBarController> controller(controller_.get());
                const auto fromTheTray = [this, controller, message] {
                    if (!controller) return;
                    // item_ exists only on a StatusNotifier desktop; otherwise the controller's Qt
                    // tray item shows the balloon.
                    if (item_) {
                        item_->showMessage(QStringLiteral("Tandril"), message);
                    } else {
                        controller->statusItem()->showMessage(QStringLiteral("Tandril"), message);
                    }
                };
                // The desktop's notification is read out by a screen reader;
                // an X11 tray's own balloon (a tooltip) is not: it is only
                // the way where no notification service answers.
                if (DesktopNotifications* desktop = DesktopNotifications::shared()) {
                    // The tray shows the message only when the desktop reports the notification
                    // was not shown.
                    desktop->notify(QStringLiteral("Tandril"), message, [fromTheTray](bool shown) {
                        if (!shown) fromTheTray();
                    });
                } else {
                    fromTheTray();
                }
            });
    }
    updater.checkForUpdates();  // runs on by itself
}

// Each callback moves into the controller, which calls it from its menu actions.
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
void OverlayPill::showTarget(bool isReplacing, const QString& appName) {
    overlay_->showTarget(isReplacing, appName);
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
void OverlayPill::showPasteByHand(const QString& keys) {
    overlay_->showPasteByHand(keys);
}
void OverlayPill::showRetrying() {
    overlay_->showRetrying();
}
void OverlayPill::showTranscriptionFailed(const QString& text, std::function<void()> tryAgain) {
    overlay_->showTranscriptionFailed(text, std::move(tryAgain));
}
void OverlayPill::showNotice(const QString& text) {
    overlay_->showNotice(text);
}
void OverlayPill::showNotResponding(const QString& appName) {
    overlay_->showNotResponding(appName);
}
void OverlayPill::showMicrophoneNotAnswering() {
    overlay_->showMicrophoneNotAnswering();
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
void MicrophoneRecorder::setOnNotAnswering(std::function<void()> handler) {
    recorder_->onNotAnswering = std::move(handler);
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
bool MicrophoneRecorder::startRecording() {
    // A dictation is on disk from the press until its text is in History.
    recorder_->startRecording(/*writeAsItRecords=*/true);
    // The result is read back from the recorder rather than assumed, so a start that fails reports
    // false.
    return recorder_->isRecording();
}
QStringList MicrophoneRecorder::stopRecording() {
    return recorder_->stopRecording();
}
QString MicrophoneRecorder::recordingId() const {
    return recorder_->recordingId();
}
float MicrophoneRecorder::speechRatio() const {
    return recorder_->speechRatio();
}

// ---------------------------------------------------------------------------

DeferredFocusReader::DeferredFocusReader() = default;
DeferredFocusReader::~DeferredFocusReader() = default;

void DeferredFocusReader::prepare() {
    // Made once; later calls do nothing. reader() calls this too, so a read before prepare
    // connects then.
    if (!reader_) reader_ = std::make_unique<AtspiFocusReader>();
}

QCoro::Task<std::optional<FocusedElement>> DeferredFocusReader::readFocusedElement(
    std::chrono::milliseconds deadline) {
    return reader().readFocusedElement(deadline);
}

AtspiFocusReader& DeferredFocusReader::reader() {
    prepare();
    return *reader_;
}

// ---------------------------------------------------------------------------

QCoro::Task<> CloudDictationServices::prepare() {
    // In offline mode the local transcriber is set up first; its failure is swallowed so the cloud
    // setup below still runs.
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
    // The voice isolation setting is read at each call, so a change applies to the next chunk.
    return isolateVoiceInBackground(std::move(chunk), Config::shared().voiceIsolation);
}

QCoro::Task<TranscriptionResult> CloudDictationServices::transcribe(
    QString audioFile, float speechRatio, std::optional<QString> appBundleId,
    std::optional<QString> previousText, double duration, HttpCancelHandle cancel) {
    // The request is made before it is awaited and then moved into the co_await.
    QCoro::Task<TranscriptionResult> request = Transcriber::shared().transcribeReportingErrors(
        audioFile, speechRatio, appBundleId, previousText, duration, cancel);
    TranscriptionResult result = co_await std::move(request);
    // Taken at once: a meeting's chunk still with the speech service may
    // answer before this dictation's rewrite, and its summary is not ours.
    uncertain_.reset();
    // Without metadata uncertain_ stays empty, and the next rewrite gets no ranges.
    if (const auto& meta = Transcriber::shared().lastMeta()) uncertain_ = meta->lowConfidenceRanges;
    co_return result;
}

QCoro::Task<RewriteResult> CloudDictationServices::rewrite(QString text,
                                                           ContextReader::Context context,
                                                           QString language,
                                                           HttpCancelHandle cancel) {
    const SmartRewrite::RewriteResult result =
        co_await SmartRewrite::shared().rewrite(text, context, language, uncertain_, cancel);
    // Only the text and whether it was rewritten pass on; any other fields of SmartRewrite's
    // result are dropped.
    co_return RewriteResult{result.text, result.rewritten};
}

QList<VoiceShortcut> CloudDictationServices::voiceShortcuts(const QString& profession) const {
    // The shortcuts come from the profession's table profile, looked up at each call.
    return professionProfile(profession).shortcuts;
}

QCoro::Task<std::optional<QString>> CloudDictationServices::runCommand(
    QString command, ContextReader::Context context, HttpCancelHandle cancel) {
    // The arguments are moved into the shared rewriter's command task, which is then awaited and
    // its answer passed on.
    auto answer = SmartRewrite::shared().runCommand(std::move(command), std::move(context),
                                                    std::move(cancel));
    co_return co_await answer;
}

// ---------------------------------------------------------------------------

QCoro::Task<> BackendAccountServices::refreshGoogleIfNeeded() {
    // Each account call forwards to the shared sign-in or backend client and completes when that
    // task does.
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
