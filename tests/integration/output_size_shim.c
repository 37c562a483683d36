// Loaded (LD_PRELOAD) into a Wayland client that the tests start on the
// headless KWin session: KWin's virtual output reports a physical size of
// -1 mm, and clients that divide by it (foot computes its DPI so) die with
// SIGFPE. Every wl_output listener the client installs gets, in place of an
// output without a size, one of 338 x 211 mm (a 15-inch laptop screen). Other
// objects and other events pass through unchanged.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client-core.h>

typedef void (*geometry_handler)(void* data, struct wl_proxy* output, int32_t x, int32_t y,
                                 int32_t width_mm, int32_t height_mm, int32_t subpixel,
                                 const char* make, const char* model, int32_t transform);
typedef int (*add_listener_function)(struct wl_proxy*, void (**)(void), void*);

// The client's own geometry handler of each output.
struct output {
    struct wl_proxy* proxy;
    geometry_handler geometry;
    struct output* next;
};
static struct output* outputs;

static void geometry(void* data, struct wl_proxy* proxy, int32_t x, int32_t y, int32_t width_mm,
                     int32_t height_mm, int32_t subpixel, const char* make, const char* model,
                     int32_t transform) {
    for (struct output* o = outputs; o; o = o->next) {
        if (o->proxy != proxy) continue;
        if (width_mm <= 0 || height_mm <= 0) {
            width_mm = 338;
            height_mm = 211;
        }
        o->geometry(data, proxy, x, y, width_mm, height_mm, subpixel, make, model, transform);
        return;
    }
}

int wl_proxy_add_listener(struct wl_proxy* proxy, void (**implementation)(void), void* data) {
    static add_listener_function real;
    if (!real) real = (add_listener_function)dlsym(RTLD_NEXT, "wl_proxy_add_listener");
    if (strcmp(wl_proxy_get_class(proxy), "wl_output") != 0 || !implementation[0]) {
        return real(proxy, implementation, data);
    }
    // A copy of the client's handlers (as many as the library knows events
    // of) with the geometry handler ours; both live as long as the process.
    const struct wl_interface* interface = dlsym(RTLD_DEFAULT, "wl_output_interface");
    const int events = interface ? interface->event_count : 1;
    void (**handlers)(void) = calloc((size_t)events, sizeof *handlers);
    struct output* o = calloc(1, sizeof *o);
    if (!handlers || !o) return real(proxy, implementation, data);
    memcpy(handlers, implementation, (size_t)events * sizeof *handlers);
    o->proxy = proxy;
    o->geometry = (geometry_handler)implementation[0];
    o->next = outputs;
    outputs = o;
    handlers[0] = (void (*)(void))geometry;
    return real(proxy, handlers, data);
}
