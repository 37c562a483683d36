#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <vector>

#include "app/linux_parts.h"
#include "app/wayland_desktop.h"
#include "core/app_delegate.h"
#include "core/keychain.h"
#include "core/log.h"
#include "core/paste.h"
#include "core/paths.h"
#include "meeting/meeting_engine.h"
#include "meeting/meeting_mode_controller.h"
#include "platform/linux/autostart.h"
#include "platform/linux/desktop_url_opener.h"
#include "platform/linux/gnome_shortcuts.h"
#include "platform/linux/qt_clipboard.h"
#include "platform/linux/session_type.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/sleep_watcher.h"
#include "platform/linux/status_notifier_watch.h"
#include "platform/linux/termination_signals.h"
#include "platform/pulse/pulse_audio_input.h"
#include "platform/pulse/pulse_audio_output.h"
#include "platform/pulse/pulse_system_audio_source.h"
#include "platform/secret/secret_service_store.h"
#include "platform/whisper/whisper_server_engine.h"
#include "platform/x11/x11_active_window.h"
#include "platform/x11/x11_desktop_selections.h"
#include "platform/x11/x11_key_event_source.h"
#include "platform/x11/x11_key_injector.h"
#include "platform/x11/x11_pointer_watcher.h"
#include "platform/x11/x11_transient_windows.h"
#include "speech/local_transcriber.h"
#include "speech/transcriber.h"
#include "surfaces/hotkey_display_names.h"
#include "surfaces/save_problem_notice.h"
#include "surfaces/sound_cues.h"
#include "ui/home/home_window_controller.h"
#include "ui/meeting_tab/meeting_tab.h"
#include "ui/onboarding/onboarding_services.h"
#include "ui/onboarding/onboarding_window.h"
#include "ui/onboarding/welcome_back_window.h"

namespace {

// However long the way out waits (a speech service that never answers, a
// disk that hangs), the program is gone within this. The meeting's own quit
// wait is shorter, so a quit normally ends well before it.
constexpr int kQuitDeadlineMs = 2800;

QCoro::Task<> quitInOrder(QPointer<pralo::AppDelegate> delegate) {
    static bool quitting = false;
    if (quitting) co_return;
    quitting = true;
    QTimer::singleShot(kQuitDeadlineMs, qApp, [] {
        pralo::log(QStringLiteral("[Pralo] ERROR: Quit took too long; exiting now"));
        QCoreApplication::exit(0);
    });
    if (delegate) co_await delegate->applicationWillTerminate();
    QCoreApplication::exit(0);
}

// `tandril --toggle-dictation` and the like: commands for a desktop
// shortcut. A command never runs a copy of its own: it hands its request to
// the running copy and exits, saying what that copy did with it, 0 when it
// did what was asked.
int sendCommand(int argc, char** argv, pralo::SingleInstanceLock::Request request) {
    using pralo::SingleInstanceLock;
    QCoreApplication app(argc, argv);
    SingleInstanceLock lock;
    const QString error = QStringLiteral("[Pralo] ERROR: ");
    switch (lock.send(request)) {
        case SingleInstanceLock::Delivery::Delivered: {
            const pralo::CommandAnswer answer = lock.answer();
            if (!answer.text.isEmpty()) {
                pralo::log((answer.done ? QStringLiteral("[Pralo] ") : error) + answer.text);
            }
            return answer.done ? 0 : 1;
        }
        case SingleInstanceLock::Delivery::NotRunning:
            pralo::log(error +
                       QStringLiteral("Tandril is not running; start it to use this command"));
            return 1;
        case SingleInstanceLock::Delivery::Unanswered:
            pralo::log(error + QStringLiteral("The running copy of Tandril could not be reached in "
                                              "time; it has done nothing with this command"));
            return 1;
        case SingleInstanceLock::Delivery::Refused:
        case SingleInstanceLock::Delivery::Stranger:
            pralo::log(error + lock.failure());
            return 1;
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pralo;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--toggle-dictation") == 0) {
            return sendCommand(argc, argv, SingleInstanceLock::Request::ToggleDictation);
        }
        if (qstrcmp(argv[i], "--toggle-command") == 0) {
            return sendCommand(argc, argv, SingleInstanceLock::Request::ToggleCommand);
        }
    }
    // On a Wayland session the program's own windows go through Xwayland,
    // where the pill can place itself, unless the user chose a platform. The
    // choice goes to Qt as its -platform argument, never into the
    // environment: the programs started from here (the browser, the
    // desktop's settings, whisper-server) inherit the user's environment and
    // pick their own platform.
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const bool waylandSession = isWaylandSession(environment);
    QByteArray platform = windowPlatformFor(environment);
    char platformOption[] = "-platform";
    std::vector<char*> arguments(argv, argv + argc);
    if (!platform.isEmpty()) {
        arguments.insert(arguments.begin() + (argc > 0 ? 1 : 0), {platformOption, platform.data()});
    }
    int argumentCount = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    // The stored sign-in is read while the connection to the display is made,
    // by the instance that is going to run only (a second one quits at once).
    static SecretServiceStore secretStore;
    setSecretStore(&secretStore);
    // Not static: it stops listening before the services it uses are gone.
    SingleInstanceLock instanceLock;
    const SingleInstanceLock::Take taken = instanceLock.acquire();
    if (taken == SingleInstanceLock::Take::Taken) AppDelegate::prefetchStoredSignIn();
    // A launch that could not reach the running copy, or that found no lock
    // it could use, ends with an error. Without a lock nothing tells whether
    // another copy runs: none starts.
    bool launchFailed = false;
    const auto refuseStart = [&instanceLock, &launchFailed] {
        const DataFolderRefusal refusal = instanceLock.refusal();
        log(QStringLiteral("[Pralo] ERROR: ") + refusal.message + u' ' + refusal.advice);
        showUnusableDataFolder(refusal);
        launchFailed = true;
    };

    QApplication app(argumentCount, arguments.data());
    QApplication::setApplicationName(QStringLiteral("Tandril"));
    QApplication::setApplicationVersion(QStringLiteral(PRALO_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);
    reportSaveProblemsInOpenWindows();
    if (taken == SingleInstanceLock::Take::Refused) {
        refuseStart();
        return 1;
    }

    // Keys, focus and clipboard: chosen once, here, by the kind of session;
    // nothing past this point knows which.
    static DeferredFocusReader focusReader;
    static QtClipboard xClipboard;
    static X11PointerWatcher pointerWatcher;
    // Where a desktop's question asked over one of our windows shows.
    static X11TransientWindows transientWindows;
    if (transientWindows.isAvailable()) TransientWindows::setShared(&transientWindows);
    // The compositing manager (rounded windows) and the XEmbed tray.
    static X11DesktopSelections desktopSelections;
    if (desktopSelections.isAvailable()) CompositorWatch::setShared(&desktopSelections);
    FocusedElementReader::setShared(&focusReader);
    WaylandDesktop* wayland = nullptr;
    if (waylandSession) {
        // GNOME's keyboard settings take the program's commands at a click,
        // by the program's full path.
        static std::unique_ptr<GnomeShortcuts> gnomeShortcuts;
        if (SessionKeys::desktopNamed(qEnvironmentVariable("XDG_CURRENT_DESKTOP")) ==
            SessionKeys::Desktop::Gnome) {
            gnomeShortcuts = GnomeShortcuts::create(
                QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
        }
        DesktopShortcuts::setShared(gnomeShortcuts.get());
        // The desktop's portals and the compositor's clipboard reach Wayland
        // and Xwayland applications alike.
        static WaylandDesktop waylandDesktop(
            focusReader, xClipboard, gnomeShortcuts.get(),
            Paths::logDir() + QStringLiteral("/desktop-keys.token"));
        wayland = &waylandDesktop;
        KeyEventSource::setShared(&waylandDesktop.keySource());
        KeyInjector::setShared(&waylandDesktop.keyInjector());
        ActiveApplicationReader::setShared(&waylandDesktop.applications());
        Clipboard::setShared(&waylandDesktop.clipboard());
        setSessionKeysSource([] { return waylandDesktop.keys(); },
                             [] { waylandDesktop.refresh(); });
        setPasteConsentAsker(
            [](const QString& parentWindow) { waylandDesktop.askConsent(parentWindow); });
    } else {
        static X11KeyEventSource keySource;
        static X11ActiveWindowReader activeWindows;
        static X11KeyInjector keyInjector(&keySource, &activeWindows);
        KeyEventSource::setShared(&keySource);
        KeyInjector::setShared(&keyInjector);
        ActiveApplicationReader::setShared(&activeWindows);
        Clipboard::setShared(&xClipboard);
    }
    setPasteFailureHook([] { QApplication::beep(); });

    // Sign-in pages and download pages open in the desktop's browser.
    static pralo::DesktopUrlOpener urlOpener;
    pralo::UrlOpener::setShared(&urlOpener);

    // One sound-server connection for the microphone and the system audio.
    static PulseAudioInput audioInput;
    AudioInput::setShared(&audioInput);
    SystemAudioSource::setFactory([connection = audioInput.connection()] {
        return std::make_shared<PulseSystemAudioSource>(connection);
    });
    // Sound cues play through the same connection.
    CuePlayer::shared().setOutput(std::make_shared<PulseAudioOutput>(audioInput.connection()));
    // Offline mode runs whisper.cpp's server as a child process.
    LocalTranscriber::shared().setEngineFactory(std::make_shared<WhisperServerEngineFactory>());
    // Trying the program against a loopback speech service that stalls needs
    // no ten-minute wait.
    bool timeoutSet = false;
    const int transcriptionTimeoutMs =
        qEnvironmentVariableIntValue("PRALO_TRANSCRIPTION_TIMEOUT_MS", &timeoutSet);
    if (timeoutSet && transcriptionTimeoutMs > 0) {
        Transcriber::shared().overrideRequestTimeout(
            std::chrono::milliseconds(transcriptionTimeoutMs));
    }

    static CloudDictationServices services;
    static BackendAccountServices accounts;
    // Meetings record with the dictation's own microphone recorder.
    static ControllerMeetingEngine meeting([](DictationRecorder& recorder) -> AudioRecorder* {
        auto* microphone = dynamic_cast<MicrophoneRecorder*>(&recorder);
        return microphone ? &microphone->recorder() : nullptr;
    });

    QPointer<AppDelegate> delegatePointer;
    AppParts parts;
    parts.makeMenu = [] {
        MenuBarController::Sources sources;
        sources.meeting = [] {
            MeetingStatus status;
            const MeetingModeController* controller = meeting.existingController();
            if (!controller) return status;
            // A stop that is finishing records nothing: the item offers a new meeting.
            status.isActive = meeting.phase() == MeetingPhase::recording;
            status.formattedElapsedTime = controller->formattedElapsedTime();
            status.segmentCount = controller->segments().size();
            return status;
        };
        return std::make_unique<TrayStatusMenu>(
            desktopSelections.isAvailable() ? &desktopSelections : nullptr, std::move(sources));
    };
    parts.makeRecorder = [] { return std::make_unique<MicrophoneRecorder>(); };
    parts.makePill = [] {
        return std::make_unique<OverlayPill>(pointerWatcher.isAvailable() ? &pointerWatcher
                                                                          : nullptr);
    };
    parts.makeReadyWindow = [] { return std::make_unique<WelcomeBackWindow>(); };
    // Made on the first request to open it; the window itself on the first show.
    // A tray application has no Dock to show in: switching the activation
    // policy does nothing here.
    const std::function<void(bool)> setActivationPolicy = [](bool) {};
    parts.makeHomeWindow = [setActivationPolicy] {
        HomeServices home = HomeServices::standard();
        home.localEngineAvailable = [] { return !findWhisperServerProgram().isEmpty(); };
        home.setActivationPolicy = setActivationPolicy;
        // The Meeting page shows the one shared meeting controller, built when
        // the page first comes on screen.
        HomeTabPages pages = HomeTabPages::builtIn();
        pages.set(HomeTab::Meeting, MeetingTab::pageFactory([]() -> MeetingModeController& {
                      return MeetingModeController::shared();
                  }));
        return std::make_unique<HomeWindowController>(std::move(home), std::move(pages));
    };
    // Built only when start-up or a sign-out asks for it.
    parts.makeOnboarding = [] {
        // Its texts name the home window where the desktop shows no tray; the
        // watch answers long before the first such text is built.
        static StatusNotifierWatch statusNotifiers;
        OnboardingServices::shared().trayAvailable = [] {
            return trayShown(statusNotifiers,
                             desktopSelections.isAvailable() ? &desktopSelections : nullptr);
        };
        return std::make_unique<OnboardingWindowController>();
    };
    parts.services = &services;
    parts.accounts = &accounts;
    parts.meeting = &meeting;

    DesktopHooks& desktop = parts.desktop;
    // A later launch hands over to the running copy, which shows itself.
    // Only the copy that runs asks the desktop for its shortcuts and keys,
    // and waits a moment for the answer, so that what it says at start and
    // in the ready notice is what the desktop bound.
    desktop.acquireSingleInstance = [&instanceLock, &launchFailed, &refuseStart, wayland] {
        switch (instanceLock.acquireOrHandOver()) {
            case SingleInstanceLock::Launch::Run:
                if (wayland) {
                    wayland->start();
                    wayland->waitForAnswers(std::chrono::milliseconds(1500));
                }
                return true;
            case SingleInstanceLock::Launch::HandedOver:
                return false;
            case SingleInstanceLock::Launch::Unanswered:
                log(QStringLiteral("[Pralo] ERROR: Could not reach the running copy of Tandril"));
                launchFailed = true;
                return false;
            case SingleInstanceLock::Launch::Refused:
                refuseStart();
                return false;
            case SingleInstanceLock::Launch::Stranger:
                log(QStringLiteral("[Pralo] ERROR: ") + instanceLock.failure());
                launchFailed = true;
                return false;
        }
        return false;
    };
    desktop.launchAtLoginEnabled = [] { return Autostart::isEnabled(); };
    desktop.registerLaunchAtLogin = [] {
        return Autostart::enable(QCoreApplication::applicationFilePath());
    };
    desktop.setApplicationIcon = [] {
        // The theme lookup loads the icon-engine plugins and reads the theme
        // index; windows pick the icon up when it is set, so it is looked up
        // once the event loop runs instead of holding up the trigger key.
        QTimer::singleShot(0, [] {
            const QIcon icon = QIcon::fromTheme(QStringLiteral("tandril"));
            if (!icon.isNull()) QApplication::setWindowIcon(icon);
        });
    };
    desktop.setActivationPolicy = setActivationPolicy;
    desktop.reportUnusableDataFolder = showUnusableDataFolder;
    desktop.beep = [] { QApplication::beep(); };
    desktop.terminate = [&delegatePointer] {
        QPointer<AppDelegate> delegate = delegatePointer;
        QMetaObject::invokeMethod(
            qApp, [delegate] { quitInOrder(delegate); }, Qt::QueuedConnection);
    };
    // On a Wayland session the desktop's consent is asked for instead.
    desktop.promptAccessibility = [] {
        log(
            QStringLiteral("[Pralo] Tandril needs an X11 session with the XInput2 and XTest "
                           "extensions to watch the trigger key and to paste."));
    };
    desktop.microphoneAvailable = [] { return audioInput.defaultSource().has_value(); };
    desktop.sessionKeys = currentSessionKeys;
    // Where the desktop owns the trigger, its chord is the trigger's name.
    desktop.hotkeyDisplayName = [](const QString& key) { return triggerName(key); };
    desktop.playStartCue = [] { playStartCue(); };
    desktop.playEndCue = [] { playEndCue(); };
    desktop.playSilenceCue = [](bool recording) { playSilenceCue(recording); };

    AppDelegate delegate(std::move(parts));
    delegatePointer = &delegate;
    // Before anything is set up, so a SIGTERM during start-up also quits in order.
    TerminationSignals terminationSignals([&delegatePointer] { quitInOrder(delegatePointer); });
    if (!delegate.startUp()) return delegate.startUpFailed() || launchFailed ? 1 : 0;
    instanceLock.listen(
        [&delegate](SingleInstanceLock::Request request, const SingleInstanceLock::Reply& reply) {
            switch (request) {
                case SingleInstanceLock::Request::ToggleDictation:
                    delegate.handleToggleDictationRequest(reply);
                    break;
                case SingleInstanceLock::Request::ToggleCommand:
                    delegate.handleToggleCommandRequest(reply);
                    break;
                case SingleInstanceLock::Request::Show:
                    delegate.handleReopen();
                    break;
            }
        });
    QTimer::singleShot(0, [] { focusReader.prepare(); });

    SleepWatcher sleepWatcher([&delegate] { return delegate.handleWillSleep(); });

    return app.exec();
}
