#include "app/session_backends.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>

#include "app/linux_parts.h"
#include "app/wayland_desktop.h"
#include "core/paste.h"
#include "core/paths.h"
#include "core/session_keys.h"
#include "platform/linux/desktop_url_opener.h"
#include "platform/linux/freedesktop_notifications.h"
#include "platform/linux/gnome_shortcuts.h"
#include "platform/linux/mutter_idle_monitor.h"
#include "platform/linux/qt_clipboard.h"
#include "platform/pulse/pulse_audio_input.h"
#include "platform/pulse/pulse_audio_output.h"
#include "platform/pulse/pulse_system_audio_source.h"
#include "platform/whisper/whisper_server_engine.h"
#include "platform/x11/x11_active_window.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_desktop_selections.h"
#include "platform/x11/x11_key_event_source.h"
#include "platform/x11/x11_key_injector.h"
#include "platform/x11/x11_launch_feedback.h"
#include "platform/x11/x11_pointer_watcher.h"
#include "platform/x11/x11_transient_windows.h"
#include "speech/local_transcriber.h"
#include "speech/transcriber.h"
#include "surfaces/sound_cues.h"

namespace pralo {

namespace {

// The desktop's portals and the compositor's clipboard reach Wayland and
// Xwayland applications alike.
WaylandDesktop& wireWaylandDesktop(DeferredFocusReader& focusReader, QtClipboard& xClipboard) {
    // GNOME's keyboard settings take the program's commands at a click, by
    // the program's full path.
    static std::unique_ptr<GnomeShortcuts> gnomeShortcuts;
    if (SessionKeys::desktopNamed(qEnvironmentVariable("XDG_CURRENT_DESKTOP")) ==
        SessionKeys::Desktop::Gnome) {
        gnomeShortcuts = GnomeShortcuts::create(
            QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    }
    DesktopShortcuts::setShared(gnomeShortcuts.get());
    static WaylandDesktop waylandDesktop(focusReader, xClipboard, gnomeShortcuts.get(),
                                         Paths::logDir() + QStringLiteral("/desktop-keys.token"));
    KeyEventSource::setShared(&waylandDesktop.keySource());
    KeyInjector::setShared(&waylandDesktop.keyInjector());
    ActiveApplicationReader::setShared(&waylandDesktop.applications());
    Clipboard::setShared(&waylandDesktop.clipboard());
    setSessionKeysSource([] { return waylandDesktop.keys(); }, [] { waylandDesktop.refresh(); });
    setPasteConsentAsker(
        [](const QString& parentWindow) { waylandDesktop.askConsent(parentWindow); });
    // The desktop's question waits for a pause in the user's typing, where
    // the desktop tells (GNOME).
    static MutterIdleMonitor idleMonitor;
    IdleMonitor::setShared(&idleMonitor);
    return waylandDesktop;
}

void wireX11Keys(QtClipboard& xClipboard) {
    static X11KeyEventSource keySource;
    static X11ActiveWindowReader activeWindows;
    static X11KeyInjector keyInjector(&keySource, &activeWindows);
    KeyEventSource::setShared(&keySource);
    KeyInjector::setShared(&keyInjector);
    ActiveApplicationReader::setShared(&activeWindows);
    Clipboard::setShared(&xClipboard);
}

}  // namespace

SessionBackends wireSessionBackends(bool waylandSession) {
    static DeferredFocusReader focusReader;
    static QtClipboard xClipboard;
    // The program's windows are X clients on both sessions: what other X
    // clients (and, through Xwayland, Wayland applications) hold is read
    // without Qt's waits, and the X server says who reads what it holds.
    static X11ClipboardReader clipboardReader;
    static X11ClipboardReader primaryReader({}, "PRIMARY");
    static X11ClipboardRequests clipboardRequests;
    connectX11Clipboard(xClipboard, clipboardReader, clipboardRequests, &primaryReader);
    static X11PointerWatcher pointerWatcher;
    // A window that a launch brings up takes the keyboard with its startup id
    // (the connection opens at the first launch that carries one).
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        static X11LaunchFeedback launchFeedback;
        LaunchFeedback::setShared(&launchFeedback);
    }
    // Where a desktop's question asked over one of our windows shows.
    static X11TransientWindows transientWindows;
    if (transientWindows.isAvailable()) TransientWindows::setShared(&transientWindows);
    // The compositing manager (rounded windows) and the XEmbed tray.
    static X11DesktopSelections desktopSelections;
    if (desktopSelections.isAvailable()) CompositorWatch::setShared(&desktopSelections);
    FocusedElementReader::setShared(&focusReader);
    WaylandDesktop* wayland = nullptr;
    if (waylandSession) {
        wayland = &wireWaylandDesktop(focusReader, xClipboard);
    } else {
        wireX11Keys(xClipboard);
    }
    setPasteFailureHook([] { QApplication::beep(); });

    // Sign-in pages and download pages open in the desktop's browser.
    static DesktopUrlOpener urlOpener;
    UrlOpener::setShared(&urlOpener);
    // What the program tells with none of its windows open.
    static FreedesktopNotifications notifications;
    DesktopNotifications::setShared(&notifications);
    return {focusReader, desktopSelections.isAvailable() ? &desktopSelections : nullptr,
            pointerWatcher.isAvailable() ? &pointerWatcher : nullptr, wayland};
}

PulseAudioInput& wireSoundAndSpeech() {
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
    return audioInput;
}

}  // namespace pralo
