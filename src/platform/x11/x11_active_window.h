#pragma once

#include <memory>
#include <optional>

#include <QString>

#include "platform/focus_reader.h"

namespace pralo {

// The active top-level window and its application, from _NET_ACTIVE_WINDOW
// (or the input focus when no window manager publishes it), WM_CLASS and
// _NET_WM_PID. The window properties are read on a thread of its own, over a
// connection of its own, so a server that another client holds (a grab)
// cannot stall the caller: every read is awaited with a deadline.
class X11ActiveWindowReader : public ActiveApplicationReader {
public:
    struct Window {
        unsigned long id = 0;
        QString instance;   // WM_CLASS instance name
        QString className;  // WM_CLASS class name
        qint64 pid = 0;     // 0 when unknown
    };

    explicit X11ActiveWindowReader(const char* displayName = nullptr);
    ~X11ActiveWindowReader() override;
    X11ActiveWindowReader(const X11ActiveWindowReader&) = delete;
    X11ActiveWindowReader& operator=(const X11ActiveWindowReader&) = delete;

    bool isAvailable() const;

    // A fresh read of the active window, ended by `deadline` (nothing when
    // none is active or the read did not come in time).
    QCoro::Task<std::optional<Window>> readActiveWindow(std::chrono::milliseconds deadline);
    // The window (and application) the latest read that came in time found.
    std::optional<Window> activeWindow() const;
    std::optional<ActiveApplication> activeApplication() override;
    QCoro::Task<std::optional<ActiveApplication>> readActiveApplication(
        std::chrono::milliseconds deadline) override;

    // What the thread found in one read.
    struct Found {
        std::optional<Window> window;
        std::optional<ActiveApplication> application;
    };

private:
    struct Worker;
    // One read on the worker's thread; the worker outlives a late one.
    static QCoro::Task<std::optional<Found>> read(std::shared_ptr<Worker> worker,
                                                  std::chrono::milliseconds deadline);
    std::shared_ptr<Worker> worker_;
};

}  // namespace pralo
