#pragma once

#include <memory>
#include <optional>

#include "core/app_parts.h"
#include "platform/focus_reader.h"
#include "surfaces/menu_bar_controller.h"

namespace pralo {

class AtspiFocusReader;
class AudioRecorder;
class OverlayWindow;
class PointerWatcher;
class StatusNotifierItem;
class StatusNotifierWatch;
class X11DesktopSelections;

// The delegate's parts built on this platform's real objects.

// A tray is there when the desktop shows StatusNotifier items or an XEmbed
// tray owns its selection (`selections` may be null).
bool trayShown(const StatusNotifierWatch& statusNotifiers, const X11DesktopSelections* selections);

// The tray item, shown while a tray is there (`trayShown`): an item of the
// program's own where the desktop has a StatusNotifier watcher, else Qt's
// tray icon (an XEmbed tray).
class TrayStatusMenu : public StatusMenu {
public:
    // The microphone line reads the recorder's default input unless `sources`
    // names another.
    TrayStatusMenu(X11DesktopSelections* selections, MenuBarController::Sources sources);
    ~TrayStatusMenu() override;
    void setCallbacks(std::function<void()> showHistory, std::function<void()> toggleMeeting,
                      std::function<void()> quit) override;
    void setStatusIcon(int state) override;
    void buildMenu() override;
    bool isTrayAvailable() const override;
    void setOnTrayAvailabilityChanged(std::function<void()> changed) override;

private:
    void checkForUpdates();

    std::unique_ptr<MenuBarController> controller_;
    std::unique_ptr<StatusNotifierItem> item_;
    bool updaterConnected_ = false;
    X11DesktopSelections* selections_;
    std::unique_ptr<StatusNotifierWatch> statusNotifiers_;
    std::function<void()> trayChanged_;
    std::optional<quint64> selectionsObserver_;
};

class OverlayPill : public DictationPill {
public:
    explicit OverlayPill(PointerWatcher* pointerWatcher);
    ~OverlayPill() override;
    void setOnCancel(std::function<void()> handler) override;
    void showRecording(bool isReplacing, const QString& appName) override;
    void showWarmingUp(bool isReplacing, const QString& appName) override;
    void showTarget(bool isReplacing, const QString& appName) override;
    void showCommandMode() override;
    void showProcessing() override;
    void showTranscriptionProgress(int current, int total) override;
    void showAIResult(const QString& text) override;
    void showPasteByHand(const QString& keys) override;
    void showRetrying() override;
    void showTranscriptionFailed(const QString& text, std::function<void()> tryAgain) override;
    void showNotice(const QString& text) override;
    void showNotResponding(const QString& appName) override;
    void showMicrophoneNotAnswering() override;
    void showMeeting() override;
    void updateMeetingTime(double seconds) override;
    void hide() override;

private:
    std::unique_ptr<OverlayWindow> overlay_;
};

class MicrophoneRecorder : public DictationRecorder {
public:
    MicrophoneRecorder();
    ~MicrophoneRecorder() override;
    void setOnReady(std::function<void()> handler) override;
    void setOnSilence(std::function<void(double)> handler) override;
    void setOnNotAnswering(std::function<void()> handler) override;
    bool hasEngine() const override;
    void setupEngine() override;
    void installDeviceListener() override;
    bool isExternalInput() override;
    bool startRecording() override;
    QStringList stopRecording() override;
    QString recordingId() const override;
    float speechRatio() const override;
    AudioRecorder& recorder() { return *recorder_; }

private:
    std::unique_ptr<AudioRecorder> recorder_;
};

class CloudDictationServices : public DictationServices {
public:
    QCoro::Task<> prepare() override;
    QCoro::Task<QString> isolateVoice(QString chunk) override;
    QCoro::Task<TranscriptionResult> transcribe(QString audioFile, float speechRatio,
                                                std::optional<QString> appBundleId,
                                                std::optional<QString> previousText,
                                                double duration, HttpCancelHandle cancel) override;
    QCoro::Task<RewriteResult> rewrite(QString text, ContextReader::Context context,
                                       QString language, HttpCancelHandle cancel) override;
    QCoro::Task<std::optional<QString>> runCommand(QString command, ContextReader::Context context,
                                                   HttpCancelHandle cancel) override;
    QList<VoiceShortcut> voiceShortcuts(const QString& profession) const override;

private:
    // The words the speech service was unsure of in the dictation's last
    // transcription.
    std::optional<QStringList> uncertain_;
};

class BackendAccountServices : public AccountServices {
public:
    QCoro::Task<> refreshGoogleIfNeeded() override;
    QCoro::Task<> heartbeat() override;
    QCoro::Task<> syncProfile() override;
    QCoro::Task<> syncStats() override;
    QCoro::Task<> login(QString email, QString name) override;
};

// The accessibility reader, connected to the accessibility bus only after the
// application is ready (or at the first read, whichever comes first): the
// connection takes a noticeable part of the start-up otherwise.
class DeferredFocusReader : public FocusedElementReader {
public:
    DeferredFocusReader();
    ~DeferredFocusReader() override;
    void prepare();
    QCoro::Task<std::optional<FocusedElement>> readFocusedElement(
        std::chrono::milliseconds deadline) override;
    // The reader itself, connected now if it was not yet.
    AtspiFocusReader& reader();

private:
    std::unique_ptr<AtspiFocusReader> reader_;
};

}  // namespace pralo
