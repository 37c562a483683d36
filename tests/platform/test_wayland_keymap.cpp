// The paste keys follow the user's keyboard layout: the key that types "a"
// on a French layout is where a US keyboard has Q, so Ctrl+A sent as the US
// key code would quit the application there.
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <xkbcommon/xkbcommon.h>

#include "platform/wayland/portal_key_injector.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_keymap.h"

namespace pralo {
namespace {

// The layout as a compositor sends it: XKB text compiled from names.
std::string keymapText(const char* layout, const char* variant = "") {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names{"evdev", "pc105", layout, variant, ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    std::string text;
    if (keymap) {
        char* string = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        text = string;
        free(string);
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return text;
}

TEST(WaylandKeymap, TheChordsLettersAreTheKeysThatTypeThemOnTheUsersLayout) {
    struct Case {
        const char* layout;
        const char* variant;
        KeyChord chord;
        std::vector<int> keys;
    };
    const Case cases[] = {
        {"us", "", KeyChord::SelectAll, {KEY_LEFTCTRL, KEY_A}},
        {"us", "", KeyChord::Paste, {KEY_LEFTCTRL, KEY_V}},
        {"fr", "", KeyChord::SelectAll, {KEY_LEFTCTRL, KEY_Q}},
        {"fr", "", KeyChord::Paste, {KEY_LEFTCTRL, KEY_V}},
        {"us", "dvorak", KeyChord::Paste, {KEY_LEFTCTRL, KEY_DOT}},
        {"us", "dvorak", KeyChord::Copy, {KEY_LEFTCTRL, KEY_I}},
        {"de", "", KeyChord::Cut, {KEY_LEFTCTRL, KEY_X}},
        // A second layout for Latin letters: they are found there.
        {"ru,us", "", KeyChord::SelectAll, {KEY_LEFTCTRL, KEY_A}},
    };
    WaylandConnection nowhere("tandril-test-no-such-display");
    ASSERT_FALSE(nowhere.isConnected());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + "(" + c.variant + ")");
        WaylandKeymap keymap(nowhere);
        EXPECT_FALSE(keymap.isAvailable());
        const std::string text = keymapText(c.layout, c.variant);
        ASSERT_FALSE(text.empty()) << "xkb-data has the layout";
        ASSERT_TRUE(keymap.setKeymap(text.c_str(), text.size()));
        EXPECT_TRUE(keymap.isAvailable());
        const auto lookup = [&keymap](quint32 keysym) { return keymap.keycodeFor(keysym); };
        EXPECT_EQ(PortalKeyInjector::chordKeycodes(c.chord, PasteKeys::ControlV, lookup), c.keys);
    }
}

TEST(WaylandKeymap, WithoutALayoutTheLettersAreWhereAUSKeyboardHasThem) {
    WaylandConnection nowhere("tandril-test-no-such-display");
    WaylandKeymap keymap(nowhere);
    EXPECT_FALSE(keymap.keycodeFor(0x61).has_value());
    const auto lookup = [&keymap](quint32 keysym) { return keymap.keycodeFor(keysym); };
    EXPECT_EQ(PortalKeyInjector::chordKeycodes(KeyChord::SelectAll, PasteKeys::ControlV, lookup),
              (std::vector<int>{KEY_LEFTCTRL, KEY_A}));
    EXPECT_FALSE(keymap.setKeymap("not a keymap", 12));
    EXPECT_FALSE(keymap.isAvailable());
}

}  // namespace
}  // namespace pralo
