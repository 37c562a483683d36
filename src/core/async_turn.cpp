#include "core/async_turn.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace pralo {

void AsyncTurn::release() {
    if (waiters_.empty()) {
        busy_ = false;
        return;
    }
    // The turn passes straight to the next waiter; resuming it from the event
    // loop keeps the releasing coroutine's stack out of the waiter's.
    const std::coroutine_handle<> next = waiters_.front();
    waiters_.pop_front();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}

}  // namespace pralo
