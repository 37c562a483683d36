// What the X11 side decides for a paste without asking anyone: which keys
// paste in an application of a window class, and which reads of the text the
// program holds count as the paste.
#include <gtest/gtest.h>

#include "platform/linux/desktop_applications.h"
#include "platform/x11/x11_clipboard.h"

namespace pralo {
namespace {

// The window classes as the terminals of Debian set them (WM_CLASS instance,
// class), and editors beside them.
TEST(PasteDecisions, EachApplicationGetsTheKeysThatPasteThere) {
    struct Case {
        const char* instance;
        const char* className;
        PasteKeys keys;
    };
    const std::vector<Case> cases = {
        {"xterm", "XTerm", PasteKeys::ShiftInsert},
        {"uxterm", "UXTerm", PasteKeys::ShiftInsert},
        {"urxvt", "URxvt", PasteKeys::ShiftInsert},
        {"rxvt", "Rxvt", PasteKeys::ShiftInsert},
        {"Alacritty", "Alacritty", PasteKeys::ControlShiftV},
        {"kitty", "kitty", PasteKeys::ControlShiftV},
        {"konsole", "konsole", PasteKeys::ControlShiftV},
        {"st-256color", "st-256color", PasteKeys::ControlShiftV},
        {"gnome-terminal-server", "Gnome-terminal", PasteKeys::ControlShiftV},
        {"mousepad", "Mousepad", PasteKeys::ControlV},
        {"Navigator", "firefox-esr", PasteKeys::ControlV},
        {"libreoffice", "libreoffice-writer", PasteKeys::ControlV},
        {"", "", PasteKeys::ControlV},
        // Where the desktop names the application (KWin's word, an
        // accessible's), by its entry's name and id.
        {"XTerm", "debian-xterm", PasteKeys::ShiftInsert},
        {"", "debian-xterm", PasteKeys::ShiftInsert},
        {"UXTerm", "debian-uxterm", PasteKeys::ShiftInsert},
        {"Konsole", "org.kde.konsole", PasteKeys::ControlShiftV},
        {"Terminal", "org.gnome.Terminal", PasteKeys::ControlShiftV},
        {"Text Editor", "org.gnome.TextEditor", PasteKeys::ControlV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instance);
        EXPECT_EQ(pasteKeysOfWindowClass(QString::fromLatin1(c.instance),
                                         QString::fromLatin1(c.className)),
                  c.keys);
    }
}

// A read counts when it comes from the focused window's client, or from its
// process over a connection of its own (Alacritty reads the clipboard so);
// another process's read (a clipboard manager's) never does. Where no other
// application's X window has the focus, the window manager's reads count
// (on Xwayland the compositor reads for the focused Wayland window). Where
// the processes cannot be told, a client's first read of the text counts, its
// later ones not (a clipboard manager reads each text as it comes, before the
// paste keys).
TEST(PasteDecisions, OnlyTheFocusedApplicationsReadIsThePaste) {
    constexpr qint64 own = 100;
    constexpr unsigned long editor = 0x01a00000;
    constexpr unsigned long editorsOther = 0x01c00000;
    constexpr unsigned long manager = 0x02000000;
    constexpr unsigned long compositor = 0x00200000;
    using Read = X11ClipboardRequests::Read;
    const auto facts = [](unsigned long client, std::optional<qint64> process,
                          std::optional<unsigned long> focusClient,
                          std::optional<qint64> focusProcess,
                          std::optional<qint64> managerProcess = std::nullopt) {
        Read read;
        read.client = client;
        read.process = process;
        read.focusClient = focusClient;
        read.focusProcess = focusProcess;
        read.managerProcess = managerProcess;
        return read;
    };
    struct Case {
        const char* title;
        Read read;
        bool readBefore;
        bool paste;
    };
    const std::vector<Case> cases = {
        {"the focused window's client", facts(editor, 7, editor, 7), true, true},
        {"its process over another connection", facts(editorsOther, 7, editor, 7), false, true},
        {"and again", facts(editorsOther, 7, editor, 7), true, true},
        {"a clipboard manager, first read", facts(manager, 9, editor, 7), false, false},
        {"a clipboard manager, later read", facts(manager, 9, editor, 7), true, false},
        {"reader's process unknown, first read", facts(manager, std::nullopt, editor, 7), false,
         true},
        {"reader's process unknown, read before", facts(manager, std::nullopt, editor, 7), true,
         false},
        {"focus's process unknown", facts(editorsOther, 7, editor, std::nullopt), false, true},
        {"focus on our own window", facts(manager, 9, 0x03000000, own), false, true},
        {"focus on our own window, read before", facts(manager, 9, 0x03000000, own), true, false},
        {"no focus", facts(manager, 9, std::nullopt, std::nullopt), false, true},
        {"no focus, read before", facts(manager, 9, std::nullopt, std::nullopt), true, false},
        // On Xwayland a Wayland window has the keyboard: the compositor reads
        // for it, after its own clipboard manager's read.
        {"the compositor for a Wayland window", facts(compositor, 5, std::nullopt, std::nullopt, 5),
         true, true},
        {"the compositor, focus on our window", facts(compositor, 5, 0x03000000, own, 5), true,
         true},
        {"the compositor while an X window has the focus", facts(compositor, 5, editor, 7, 5),
         false, false},
        {"another reader beside the compositor", facts(manager, 9, std::nullopt, std::nullopt, 5),
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(X11ClipboardRequests::readIsPaste(c.read, c.readBefore, own), c.paste);
    }
}

}  // namespace
}  // namespace pralo
