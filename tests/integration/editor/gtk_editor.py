#!/usr/bin/python3
# A small GTK 3 editor that integration tests start as a separate process:
# one focused text view, on the accessibility bus as GTK puts it there,
# reporting on standard output as the Qt test editor does
# (test_editor_main.cpp):
#   PLATFORM <name>           the window system it runs on ("x11", "wayland")
#   READY                     the view is shown and has the keyboard focus
#   TEXT <base64 utf-8>       the view's whole text, after every change
# It quits when its standard input closes.
#
# Options: --text T (the text it starts with), --cursor N (the cursor's
# character offset in it; the end by default), --title T.
import argparse
import base64
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--text", default="")
    parser.add_argument("--cursor", type=int, default=-1)
    parser.add_argument("--title", default="Pralo GTK test editor")
    options = parser.parse_args()

    window = Gtk.Window(title=options.title)
    window.set_default_size(480, 320)
    view = Gtk.TextView()
    buffer = view.get_buffer()
    buffer.set_text(options.text)
    at = len(options.text) if options.cursor < 0 else options.cursor
    buffer.place_cursor(buffer.get_iter_at_offset(at))

    def changed(_):
        text = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
        say("TEXT " + base64.b64encode(text.encode("utf-8")).decode("ascii"))

    buffer.connect("changed", changed)
    window.add(view)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    view.grab_focus()

    display = Gdk.Display.get_default()
    say("PLATFORM " + ("wayland" if "Wayland" in type(display).__name__ else "x11"))

    def input_closed(source, condition):
        if condition & (GLib.IO_HUP | GLib.IO_ERR) or not source.readline():
            Gtk.main_quit()
            return False
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, input_closed)

    # Ready once the window really has the keyboard focus.
    def poll():
        if window.is_active() and view.has_focus():
            say("READY")
            return False
        window.present()
        return True

    GLib.timeout_add(20, poll)
    Gtk.main()


if __name__ == "__main__":
    main()
