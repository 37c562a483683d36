// The integration tests' view of a headless GNOME Shell, on the session bus
// as org.tandril.TestKit: what a person sees (which window is above which,
// which has the focus) and what a person does (a click, a key). GNOME keeps
// its own Eval for its unsafe mode, which a headless shell cannot enter.
/* exported init */
const { Clutter, Gio, GLib, Meta, Shell } = imports.gi;
const Main = imports.ui.main;

const INTERFACE = `<node>
  <interface name="org.tandril.TestKit">
    <!-- Started and out of the overview: the desktop shows windows. -->
    <method name="Ready"><arg type="b" direction="out"/></method>
    <!-- Every window, bottom to top: title, WM class, client type ("x11" or
         "wayland"), whether it has the focus, whether it is hidden, frame. -->
    <method name="Windows"><arg type="a(sssbbiiii)" direction="out"/></method>
    <!-- Gives the focus to the topmost window with this title. -->
    <method name="Activate"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
    <!-- A primary click at a point of the screen. -->
    <method name="Click"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <!-- A key (evdev code) pressed or released on the seat's keyboard. -->
    <method name="Key"><arg type="u" direction="in"/><arg type="b" direction="in"/></method>
    <!-- The startup id the shell's launcher gives a program it starts from
         this command line now (what it puts in DESKTOP_STARTUP_ID), its
         feedback begun; empty when it makes none. -->
    <method name="LaunchToken"><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
    <!-- The ids of the launches whose feedback the shell still shows. -->
    <method name="StartupSequences"><arg type="as" direction="out"/></method>
    <!-- The notifications the message tray holds, source by source: the
         source's title, the notification's title and body. -->
    <method name="Notifications"><arg type="a(sss)" direction="out"/></method>
    <!-- Lets every notification go, as "Clear" in the shell's list does. -->
    <method name="ClearNotifications"/>
    <!-- The banner on screen: its title and body as drawn, whether either
         is cut short (ellipsized), and where it is drawn on the screen (x, y,
         width, height); empty texts when none shows. -->
    <method name="Banner">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="b" direction="out"/><arg type="b" direction="out"/>
      <arg type="i" direction="out"/><arg type="i" direction="out"/>
      <arg type="i" direction="out"/><arg type="i" direction="out"/>
    </method>
  </interface>
</node>`;

class TestKit {
    constructor() {
        const seat = Clutter.get_default_backend().get_default_seat();
        // A headless seat has no keyboard, and without one no Wayland window
        // gets the keyboard focus.
        this._keyboard = seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
        this._pointer = seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
    }

    Ready() {
        return !Main.layoutManager._startingUp && !Main.overview.visible;
    }

    Windows() {
        const focus = global.display.focus_window;
        return global.display.sort_windows_by_stacking(global.display.list_all_windows())
            .map(window => {
                const frame = window.get_frame_rect();
                return [window.get_title() || '', window.get_wm_class() || '',
                    window.get_client_type() === Meta.WindowClientType.X11 ? 'x11' : 'wayland',
                    window === focus, window.minimized || !window.showing_on_its_workspace(),
                    frame.x, frame.y, frame.width, frame.height];
            });
    }

    Activate(title) {
        const windows = global.display.sort_windows_by_stacking(global.display.list_all_windows())
            .filter(window => window.get_title() === title);
        if (windows.length === 0)
            return false;
        windows[windows.length - 1].activate(global.get_current_time());
        return true;
    }

    Click(x, y) {
        const time = GLib.get_monotonic_time();
        this._pointer.notify_absolute_motion(time, x, y);
        this._pointer.notify_button(time + 1000, Clutter.BUTTON_PRIMARY, Clutter.ButtonState.PRESSED);
        this._pointer.notify_button(time + 2000, Clutter.BUTTON_PRIMARY, Clutter.ButtonState.RELEASED);
    }

    LaunchToken(commandLine) {
        const info = Gio.AppInfo.create_from_commandline(commandLine, 'Tandril',
            Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION);
        // As a click in the shell launches: at the time of the click.
        const context = global.create_app_launch_context(
            global.display.get_current_time_roundtrip(), -1);
        return context.get_startup_notify_id(info, []) || '';
    }

    StartupSequences() {
        return Shell.WindowTracker.get_default().get_startup_sequences()
            .map(sequence => sequence.get_id());
    }

    Notifications() {
        return Main.messageTray.getSources().flatMap(source =>
            source.notifications.map(notification =>
                [source.title || '', notification.title || '', notification.bannerBodyText || '']));
    }

    ClearNotifications() {
        for (const source of Main.messageTray.getSources())
            source.destroy();
    }

    Banner() {
        const banner = Main.messageTray._banner;
        if (!banner || !banner.mapped)
            return ['', '', false, false, 0, 0, 0, 0];
        const cut = label => label.clutter_text.get_layout().is_ellipsized();
        const [x, y] = banner.get_transformed_position();
        const [width, height] = banner.get_transformed_size();
        return [banner.titleLabel.get_text(), banner.bodyLabel.get_text(),
            cut(banner.titleLabel), cut(banner.bodyLabel),
            Math.round(x), Math.round(y), Math.round(width), Math.round(height)];
    }

    Key(code, pressed) {
        this._keyboard.notify_key(GLib.get_monotonic_time(), code,
            pressed ? Clutter.KeyState.PRESSED : Clutter.KeyState.RELEASED);
    }
}

class Extension {
    enable() {
        // The shell opens its overview at start; the tests want the desktop.
        if (Main.layoutManager._startingUp) {
            this._startup = Main.layoutManager.connect('startup-complete', () => Main.overview.hide());
        } else {
            Main.overview.hide();
        }
        this._object = Gio.DBusExportedObject.wrapJSObject(INTERFACE, new TestKit());
        this._object.export(Gio.DBus.session, '/org/tandril/TestKit');
        this._name = Gio.DBus.session.own_name('org.tandril.TestKit', Gio.BusNameOwnerFlags.NONE,
            null, null);
    }

    disable() {
        if (this._startup)
            Main.layoutManager.disconnect(this._startup);
        this._object?.unexport();
        if (this._name)
            Gio.DBus.session.unown_name(this._name);
        this._startup = 0;
        this._object = null;
        this._name = 0;
    }
}

function init() {
    return new Extension();
}
