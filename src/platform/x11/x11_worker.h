#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include "core/deadline.h"

struct _XDisplay;

namespace pralo {

// A connection of its own to the X server, used on a thread of its own: the
// jobs given to it run there one after the other, and each is awaited with a
// deadline, so a round trip that the server holds up (another client's grab,
// a busy server) never stalls the main thread.
class X11Worker {
public:
    // Opens the connection to `displayName` ($DISPLAY when empty). The last
    // owner lets the worker go on the main thread; a job still stuck on the
    // server keeps it for good.
    static std::shared_ptr<X11Worker> open(const QByteArray& displayName = {});
    ~X11Worker();
    X11Worker(const X11Worker&) = delete;
    X11Worker& operator=(const X11Worker&) = delete;

    bool isOpen() const { return display_ != nullptr; }

    // `job`'s result with the worker's connection, run on its thread; nothing
    // when `deadline` came first (the job still runs to its end, and the
    // worker outlives it).
    template <typename T>
    static QCoro::Task<std::optional<T>> run(std::shared_ptr<X11Worker> worker,
                                             std::function<T(_XDisplay*)> job,
                                             std::chrono::milliseconds deadline) {
        if (!worker || !worker->display_) co_return std::nullopt;
        X11Worker* raw = worker.get();
        QFuture<T> future = QtConcurrent::run(
            &raw->thread_, [raw, job = std::move(job)] { return job(raw->display_); });
        auto awaited = [](QFuture<T> pending) -> QCoro::Task<T> { co_return co_await pending; };
        co_return co_await withinDeadline(awaited(future), deadline);
    }

private:
    X11Worker() = default;

    _XDisplay* display_ = nullptr;
    QThreadPool thread_;
};

}  // namespace pralo
