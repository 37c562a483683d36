/*
 * Keeps the compositor's current XKB keymap by listening on the first seat. When the seat reports
 * a keyboard, a wl_keyboard is created; each keymap it receives is memory-mapped, parsed with
 * libxkbcommon and swapped in only if it parses, and setKeymap uses the same parser. keycodeFor
 * searches that keymap for a key whose unmodified symbol matches and turns its XKB key code into
 * an evdev code. The events arrive only as the connection is dispatched, so keycodeFor returns
 * nothing before the first keymap arrives.
 */
#include "platform/wayland/wayland_keymap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/wayland/wayland_connection.h"

namespace pralo {

namespace {

// evdev key codes are XKB key codes less 8.
constexpr xkb_keycode_t kEvdevOffset = 8;

}  // namespace

struct WaylandKeymap::State {
    WaylandConnection& connection;
    // If the context cannot be made it stays null, and take then refuses every keymap.
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap = nullptr;
    wl_keyboard* keyboard = nullptr;

    explicit State(WaylandConnection& owner) : connection(owner) {}
    ~State() {
        if (keyboard) wl_keyboard_destroy(keyboard);
        if (keymap) xkb_keymap_unref(keymap);
        if (context) xkb_context_unref(context);
    }

    static void onCapabilities(void* data, wl_seat* seat, uint32_t capabilities) {
        auto* self = static_cast<State*>(data);
        // Capabilities may be announced more than once, so the keyboard is created only the first
        // time the keyboard bit is present.
        if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !self->keyboard) {
            self->keyboard = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(self->keyboard, &keyboardListener, self);
        }
    }
    static void onSeatName(void*, wl_seat*, const char*) {}
    static constexpr wl_seat_listener seatListener = {onCapabilities, onSeatName};

    static void onKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
        auto* self = static_cast<State*>(data);
        // Other formats and empty sizes are ignored and the previous keymap is kept. The
        // descriptor is closed in every case, since the event hands it over to the client.
        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
            void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped != MAP_FAILED) {
                // The text ends with its terminating zero.
                self->take(static_cast<const char*>(mapped), size - 1);
                ::munmap(mapped, size);
            }
        }
        ::close(fd);
    }
    // The keyboard exists only to receive keymaps, so its other events are ignored.
    static void onEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
    static void onLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
    static void onKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void onModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    }
    static void onRepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}
    static constexpr wl_keyboard_listener keyboardListener = {onKeymap, onEnter,     onLeave,
                                                              onKey,    onModifiers, onRepeatInfo};

    // The text is parsed before the old keymap is released, so a text that fails to parse leaves
    // the current keymap in use.
    bool take(const char* text, size_t length) {
        if (!context) return false;
        xkb_keymap* parsed = xkb_keymap_new_from_buffer(
            context, text, length, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!parsed) return false;
        if (keymap) xkb_keymap_unref(keymap);
        keymap = parsed;
        return true;
    }
};

WaylandKeymap::WaylandKeymap(WaylandConnection& connection)
    : d_(std::make_unique<State>(connection)) {
    // Without a seat no listener is added, and only setKeymap can provide a keymap.
    if (!connection.seat()) return;
    wl_seat_add_listener(connection.seat(), &State::seatListener, d_.get());
    // The seat's capabilities, then the keyboard's keymap, come as the event
    // loop reads them; until then letters are where a US layout has them.
    connection.flush();
}

WaylandKeymap::~WaylandKeymap() = default;

bool WaylandKeymap::isAvailable() const {
    return d_->keymap != nullptr;
}

bool WaylandKeymap::setKeymap(const char* text, size_t length) {
    return d_->take(text, length);
}

std::optional<int> WaylandKeymap::keycodeFor(quint32 keysym) const {
    xkb_keymap* keymap = d_->keymap;
    if (!keymap) return std::nullopt;
    // Every key code from the minimum to the maximum is scanned, layout by layout, looking only at
    // level 0, the symbol typed without a modifier.
    const xkb_keycode_t first = xkb_keymap_min_keycode(keymap);
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap);
    // The first layout is the user's main one; a key found there wins over
    // the same symbol in an added layout.
    for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
        for (xkb_keycode_t code = first; code <= last; ++code) {
            const xkb_keysym_t* symbols = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap, code, layout, 0, &symbols);
            for (int i = 0; i < count; ++i) {
                // XKB codes below 8 have no evdev counterpart and are skipped. A symbol found at
                // XKB code 38 is returned as evdev 30.
                if (symbols[i] == keysym && code >= kEvdevOffset) {
                    return static_cast<int>(code - kEvdevOffset);
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace pralo
