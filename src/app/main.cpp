#include <unistd.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "app/linux_parts.h"
#include "app/session_backends.h"
#include "app/wayland_desktop.h"
#include "backend/google_auth_manager.h"
#include "core/app_delegate.h"
#include "core/keychain.h"
#include "core/log.h"
#include "core/main_thread_watch.h"
#include "core/session_keys.h"
#include "meeting/meeting_engine.h"
#include "meeting/meeting_mode_controller.h"
#include "platform/linux/autostart.h"
#include "platform/linux/command_line.h"
#include "platform/linux/display_loss.h"
#include "platform/linux/session_type.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/sleep_watcher.h"
#include "platform/linux/status_notifier_watch.h"
#include "platform/linux/termination_signals.h"
#include "platform/pulse/pulse_audio_input.h"
#include "platform/secret/secret_service_store.h"
#include "platform/whisper/whisper_server_engine.h"
#include "platform/x11/x11_errors.h"
#include "platform/x11/x11_launch_feedback.h"
#include "speech/ended_runs.h"
#include "surfaces/application_accessibility.h"
#include "surfaces/consent_companion.h"
#include "surfaces/hotkey_display_names.h"
#include "surfaces/save_problem_notice.h"
#include "surfaces/sound_cues.h"
#include "surfaces/window_activation.h"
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
// How long the way out waits for the desktop to take back what the run asked
// of it (KWin's script): the next run cleans up what is left.
constexpr std::chrono::milliseconds kDesktopReleaseLimit{500};
// How long the copy that runs waits for the desktop's first answers (its
// shortcuts, whether keys can be pressed) before it starts up, so that what it
// says at start and in the ready notice is what the desktop bound.
constexpr std::chrono::milliseconds kDesktopAnswerLimit{1500};

QCoro::Task<> quitInOrder(QPointer<pralo::AppDelegate> delegate,
                          QPointer<pralo::WaylandDesktop> wayland) {
    static bool quitting = false;
    if (quitting) co_return;
    quitting = true;
    QTimer::singleShot(kQuitDeadlineMs, qApp, [] {
        pralo::log(QStringLiteral("[Pralo] ERROR: Quit took too long; exiting now"));
        QCoreApplication::exit(0);
    });
    // Asked first: the desktop answers while the delegate saves.
    std::optional<QCoro::Task<>> released;
    if (wayland) released.emplace(wayland->release(kDesktopReleaseLimit));
    if (delegate) co_await delegate->applicationWillTerminate();
    if (released) co_await std::move(*released);
    QCoreApplication::exit(0);
}

// A launch from a terminal reads why it cannot start there and gets its
// prompt back at once; one from the desktop (its menu, the autostart) has no
// terminal to read, and a window says it.
void reportCannotStart(const pralo::DataFolderRefusal& refusal) {
    if (::isatty(STDERR_FILENO)) return;
    pralo::showUnusableDataFolder(refusal);
}

// A launch that does not run a copy of its own ends the desktop's startup
// feedback it was given (a busy pointer, a spinning icon); the copy that runs
// ends its own when its first window shows.
void endLaunchFeedback(const pralo::LaunchToken& token) {
    if (token.startupId.isEmpty()) return;
    pralo::X11LaunchFeedback().end(token.startupId);
}

// `tandril --toggle-dictation` and the like: commands for a desktop
// shortcut. A command never runs a copy of its own: it hands its request to
// the running copy and exits, saying what that copy did with it, 0 when it
// did what was asked. It shows no window: whatever it has to say is in the
// log and on standard error.
int sendCommand(int argc, char** argv, pralo::SingleInstanceLock::Request request,
                const pralo::LaunchToken& token) {
    using pralo::SingleInstanceLock;
    QCoreApplication app(argc, argv);
    // A desktop that started the command with startup feedback stops it.
    endLaunchFeedback(token);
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

// The running copy is one per user: its lock is taken before the display
// connects, and a later launch hands its request over to the copy that runs.
// A launch that could not reach the running copy, or that found no lock it
// could use and no copy answering at the door, ends with an error. Without a
// lock nothing tells whether another copy runs: none starts.
class SingleLaunch {
public:
    SingleLaunch() : taken_(lock_.acquire()) {
        // The stored sign-in is read while the connection to the display is
        // made, by the instance that is going to run only (a second one quits
        // at once).
        if (taken_ == pralo::SingleInstanceLock::Take::Taken) {
            pralo::AppDelegate::prefetchStoredSignIn();
        }
    }

    bool refused() const { return taken_ == pralo::SingleInstanceLock::Take::Refused; }
    bool failed() const { return failed_; }

    void refuseStart() {
        const pralo::DataFolderRefusal refusal = lock_.refusal();
        pralo::log(QStringLiteral("[Pralo] ERROR: ") + refusal.message + u' ' + refusal.advice);
        reportCannotStart(refusal);
        failed_ = true;
    }

    // Decides whether this launch is the copy that runs: a later launch
    // hands over to the running copy, which shows itself, with what the
    // desktop gave this launch (`token`) as the proof that the person asked.
    // A start at login (`atLogin`) that finds a copy running leaves it be:
    // nobody asked to see it.
    bool runHere(const pralo::LaunchToken& token, bool atLogin) {
        using pralo::SingleInstanceLock;
        if (atLogin && taken_ == SingleInstanceLock::Take::HeldElsewhere) {
            endLaunchFeedback(token);
            return false;
        }
        const SingleInstanceLock::Launch launch = lock_.acquireOrHandOver(
            SingleInstanceLock::Request::Show, SingleInstanceLock::kPatience, token);
        // Answered (or not): the running copy has the window to show.
        if (launch != SingleInstanceLock::Launch::Run) endLaunchFeedback(token);
        switch (launch) {
            case SingleInstanceLock::Launch::Run:
                runs_ = true;
                return true;
            case SingleInstanceLock::Launch::HandedOver:
                return false;
            case SingleInstanceLock::Launch::Unanswered:
                pralo::log(
                    QStringLiteral("[Pralo] ERROR: Could not reach the running copy of Tandril"));
                failed_ = true;
                return false;
            case SingleInstanceLock::Launch::Refused:
                refuseStart();
                return false;
            case SingleInstanceLock::Launch::Stranger:
                pralo::log(QStringLiteral("[Pralo] ERROR: ") + lock_.failure());
                failed_ = true;
                return false;
        }
        return false;
    }

    bool runs() const { return runs_; }

    // Later launches and desktop shortcuts reach the running copy. Should
    // another copy take the lock from under this one, this one quits
    // (`quit`) and leaves it the run.
    void passRequestsTo(pralo::AppDelegate& delegate, std::function<void()> quit) {
        using pralo::SingleInstanceLock;
        lock_.listen(
            [&delegate](SingleInstanceLock::Request request, const pralo::LaunchToken& token,
                        const SingleInstanceLock::Reply& reply) {
                switch (request) {
                    case SingleInstanceLock::Request::ToggleDictation:
                        delegate.handleToggleDictationRequest(reply);
                        break;
                    case SingleInstanceLock::Request::ToggleCommand:
                        delegate.handleToggleCommandRequest(reply);
                        break;
                    case SingleInstanceLock::Request::Show:
                        pralo::LaunchActivation::during(token, [&] { delegate.handleReopen(); });
                        break;
                }
            },
            std::move(quit));
    }

private:
    pralo::SingleInstanceLock lock_;
    pralo::SingleInstanceLock::Take taken_;
    bool runs_ = false;
    bool failed_ = false;
};

// What the command line asks for; the program name is what it was started by.
pralo::CommandLine readCommandLine(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return pralo::CommandLine::parse(arguments);
}

// On a Wayland session the program's own windows go through Xwayland, where
// the pill can place itself, unless the user chose a platform. The choice
// goes to Qt as its -platform argument, never into the environment: the
// programs started from here (the browser, the desktop's settings,
// whisper-server) inherit the user's environment and pick their own platform.
class QtArguments {
public:
    QtArguments(int argc, char** argv, QByteArray platform)
        : platform_(std::move(platform)), values_(argv, argv + argc) {
        if (!platform_.isEmpty()) {
            values_.insert(values_.begin() + (argc > 0 ? 1 : 0), {option_, platform_.data()});
        }
        count_ = static_cast<int>(values_.size());
        values_.push_back(nullptr);
    }
    QtArguments(const QtArguments&) = delete;
    QtArguments& operator=(const QtArguments&) = delete;

    // Qt keeps both for the run.
    int& count() { return count_; }
    char** values() { return values_.data(); }

private:
    char option_[10] = "-platform";
    QByteArray platform_;
    std::vector<char*> values_;
    int count_ = 0;
};

void nameApplication() {
    QApplication::setApplicationName(QStringLiteral("Tandril"));
    QApplication::setApplicationVersion(QStringLiteral(PRALO_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);
    pralo::reportSaveProblems();
}

// A tray application has no Dock to show in: switching the activation
// policy does nothing here.
void setActivationPolicy(bool) {}

// The tray, the pill, the recorder and the windows, each made when the
// delegate first asks for it, and the services they use.
// Meetings record with the dictation's own microphone recorder.
pralo::ControllerMeetingEngine& meetingEngine() {
    using namespace pralo;
    static ControllerMeetingEngine meeting([](DictationRecorder& recorder) -> AudioRecorder* {
        auto* microphone = dynamic_cast<MicrophoneRecorder*>(&recorder);
        return microphone ? &microphone->recorder() : nullptr;
    });
    return meeting;
}

pralo::AppParts makeAppParts(const pralo::SessionBackends& backends) {
    using namespace pralo;
    static CloudDictationServices services;
    static BackendAccountServices accounts;
    static ControllerMeetingEngine& meeting = meetingEngine();

    AppParts parts;
    X11DesktopSelections* selections = backends.desktopSelections;
    parts.makeMenu = [selections] {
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
        return std::make_unique<TrayStatusMenu>(selections, std::move(sources));
    };
    parts.makeRecorder = [] { return std::make_unique<MicrophoneRecorder>(); };
    parts.makePill = [pointerWatcher = backends.pointerWatcher] {
        return std::make_unique<OverlayPill>(pointerWatcher);
    };
    parts.makeReadyWindow = [] { return std::make_unique<WelcomeBackWindow>(); };
    // Made on the first request to open it; the window itself on the first show.
    parts.makeHomeWindow = [] {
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
    parts.makeOnboarding = [selections] {
        // Its texts name the home window where the desktop shows no tray; the
        // watch answers long before the first such text is built.
        static StatusNotifierWatch statusNotifiers;
        OnboardingServices::shared().trayAvailable = [selections] {
            return trayShown(statusNotifiers, selections);
        };
        return std::make_unique<OnboardingWindowController>();
    };
    parts.services = &services;
    parts.accounts = &accounts;
    parts.meeting = &meeting;
    parts.keepEndedRuns = [] { EndedRuns::keepAll(); };
    return parts;
}

// What the delegate asks of the desktop: the single instance, the login
// item, the icon, the cues, the way out. `start` is how this copy was
// started, with what the desktop gave its launch.
pralo::DesktopHooks makeDesktopHooks(SingleLaunch& launch, pralo::PulseAudioInput& audioInput,
                                     std::function<void()> quit, bool atLogin,
                                     const pralo::LaunchToken& token) {
    using namespace pralo;
    DesktopHooks desktop;
    // Decided before start-up (main).
    desktop.acquireSingleInstance = [&launch] { return launch.runs(); };
    desktop.launchAtLoginEnabled = [] { return Autostart::isEnabled(); };
    desktop.registerLaunchAtLogin = [] {
        return Autostart::enable(QCoreApplication::applicationFilePath());
    };
    desktop.updateLaunchAtLogin = [] {
        using Outcome = Autostart::Update::Outcome;
        const Autostart::Update update =
            Autostart::bringUpToDate(QCoreApplication::applicationFilePath());
        LaunchAtLoginUpdate result;
        result.error = update.error;
        if (update.outcome == Outcome::Updated)
            result.outcome = LaunchAtLoginUpdate::Outcome::Updated;
        if (update.outcome == Outcome::Failed)
            result.outcome = LaunchAtLoginUpdate::Outcome::Failed;
        return result;
    };
    desktop.startedAtLogin = atLogin;
    // The launch's proof holds for the window it brings up, once.
    desktop.answerStart = [proof = token](const std::function<void()>& show) mutable {
        const LaunchToken once = std::exchange(proof, LaunchToken());
        LaunchActivation::during(once, show);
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
    desktop.reportUnusableDataFolder = reportCannotStart;
    desktop.beep = [] { QApplication::beep(); };
    desktop.terminate = [quit = std::move(quit)] {
        QMetaObject::invokeMethod(qApp, quit, Qt::QueuedConnection);
    };
    // On a Wayland session the desktop's consent is asked for instead.
    desktop.promptAccessibility = [] {
        log(
            QStringLiteral("[Pralo] Tandril needs an X11 session with the XInput2 and XTest "
                           "extensions to watch the trigger key and to paste."));
    };
    desktop.microphoneAvailable = [&audioInput] { return audioInput.defaultSource().has_value(); };
    desktop.soundServerAnswered = [&audioInput] { return audioInput.knowsDefaultInput(); };
    desktop.sessionKeys = currentSessionKeys;
    // Where the desktop owns the trigger, its chord is the trigger's name.
    desktop.hotkeyDisplayName = [](const QString& key) { return triggerName(key); };
    desktop.askConsentWithCard = [] { askPasteConsentBeside(nullptr); };
    desktop.playStartCue = [] { playStartCue(); };
    desktop.playEndCue = [] { playEndCue(); };
    desktop.playSilenceCue = [](bool recording) { playSilenceCue(recording); };
    return desktop;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pralo;
    // The help, the version and a line not understood are answered here,
    // before anything starts or the running copy hears of it.
    const CommandLine commandLine = readCommandLine(argc, argv);
    if (const auto status = commandLine.answer(QString::fromLocal8Bit(argc > 0 ? argv[0] : ""))) {
        return *status;
    }
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Read before Qt's X11 platform takes the startup id out of the environment.
    const LaunchToken launchToken = LaunchToken::fromEnvironment(environment);
    if (commandLine.command) {
        return sendCommand(argc, argv, *commandLine.command, launchToken);
    }
    QtArguments qtArguments(argc, argv, windowPlatformFor(environment));
    static SecretServiceStore secretStore;
    setSecretStore(&secretStore);
    // Not static: it stops listening before the services it uses are gone.
    SingleLaunch launch;

    QApplication app(qtArguments.count(), qtArguments.values());
    installApplicationAccessibility();
    nameApplication();
    // A developer's measure of how long the main thread keeps events waiting.
    const std::unique_ptr<MainThreadWatch> mainThreadWatch = watchMainThreadIfAsked();
    if (launch.refused()) {
        launch.refuseStart();
        return 1;
    }
    const SessionBackends backends = wireSessionBackends(isWaylandSession(environment));
    PulseAudioInput& audioInput = wireSoundAndSpeech();

    QPointer<AppDelegate> delegatePointer;
    const auto quit = [&delegatePointer, wayland = QPointer<WaylandDesktop>(backends.wayland)] {
        quitInOrder(delegatePointer, wayland);
    };
    AppParts parts = makeAppParts(backends);
    parts.desktop = makeDesktopHooks(launch, audioInput, quit, commandLine.atLogin, launchToken);
    AppDelegate delegate(std::move(parts));
    delegatePointer = &delegate;
    // Before anything is set up, so a SIGTERM during start-up also quits in order.
    TerminationSignals terminationSignals(quit);
    // A display that goes away (a logout ends the X server or the compositor)
    // ends the program at once; the words under way are kept first.
    DisplayLoss::install([&delegate] {
        delegate.keepWordsAtOnce();
        keychainShutDown(kKeychainQuitGrace);
    });
    endOnX11ConnectionLoss();
    std::optional<SleepWatcher> sleepWatcher;
    // Nothing when the copy runs on; else how the program ends.
    const auto startUp = [&]() -> std::optional<int> {
        if (!delegate.startUp()) return delegate.startUpFailed() || launch.failed() ? 1 : 0;
        // The account (e-mail and name) is read now, off the main thread, so
        // the steps and views that show it find it there.
        GoogleAuthManager::shared().userEmail();
        launch.passRequestsTo(delegate, quit);
        QTimer::singleShot(0, [&focusReader = backends.focusReader] { focusReader.prepare(); });
        sleepWatcher.emplace([&delegate] { return delegate.handleWillSleep(); });
        // What a killed or failed run's meetings could not get transcribed.
        meetingEngine().sendKeptParts();
        return std::nullopt;
    };
    // Only the copy that runs asks the desktop for its shortcuts and keys,
    // and starts up once the desktop has answered, the event loop running
    // meanwhile.
    if (launch.runHere(launchToken, commandLine.atLogin) && backends.wayland) {
        backends.wayland->start();
        backends.wayland->whenAnswered(kDesktopAnswerLimit, [&] {
            if (const auto code = startUp()) QCoreApplication::exit(*code);
        });
    } else {
        // In the loop's first turn too, so nothing of the start holds up the
        // loop before it runs.
        QTimer::singleShot(0, [&] {
            if (const auto code = startUp()) QCoreApplication::exit(*code);
        });
    }
    const int code = app.exec();
    // Saves still on their way get a moment; a keyring that does not answer
    // is not waited for.
    keychainShutDown(kKeychainQuitGrace);
    return code;
}
