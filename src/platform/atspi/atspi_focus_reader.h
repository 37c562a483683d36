#pragma once

#include <memory>

#include "platform/focus_reader.h"

namespace pralo {

// The focused element of any application through the AT-SPI accessibility
// bus: focus is tracked from focus events (with a bounded search of the
// active window when no event has been seen yet), text and selection come
// from the Text interface, the role from the accessible. Password fields are
// never read. Every bus call is bounded by a short time-out. While one of the
// program's own windows has the focus, that element is read in the process
// (a bus call would wait on this very thread). Main thread (its events arrive
// through the GLib main context that Qt's event loop runs).
class AtspiFocusReader : public FocusedElementReader {
public:
    AtspiFocusReader();
    ~AtspiFocusReader() override;
    AtspiFocusReader(const AtspiFocusReader&) = delete;
    AtspiFocusReader& operator=(const AtspiFocusReader&) = delete;

    // False when the accessibility bus could not be reached.
    bool isAvailable() const;

    std::optional<FocusedElement> focusedElement() override;

    // The application of the focused element: its name as its toolkit
    // announces it (often the program's name) and its process.
    struct FocusedApplication {
        QString name;
        qint64 pid = 0;
    };
    std::optional<FocusedApplication> focusedApplication();

    // Code points read at most from the end of a long text; enough for the
    // 2000 user-perceived characters the context keeps.
    static constexpr int textTailLimit = 32768;
    // Time-out of each bus call, in milliseconds.
    static constexpr int callTimeoutMs = 250;

private:
    // The focused AtspiAccessible with a reference for the caller, or null.
    void* takeFocused();
    // `accessible` is an AtspiAccessible (kept out of this header).
    static void readElement(void* accessible, FocusedElement* element);

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pralo
