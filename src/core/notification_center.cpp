/*
 * Forwards posts to the `posted` signal, emitting at once on the center's own thread and queuing
 * otherwise. Observers connect to `posted` and filter by name.
 */
#include "core/notification_center.h"

#include <QCoreApplication>
#include <QThread>

namespace pralo {

NotificationCenter& NotificationCenter::shared() {
    static NotificationCenter* center = [] {
        auto* c = new NotificationCenter();
        // Moved to the application's thread so queued posts and observers run there.
        if (QCoreApplication* app = QCoreApplication::instance()) c->moveToThread(app->thread());
        return c;
    }();
    return *center;
}

void NotificationCenter::post(const QString& name, const QVariant& object) {
    // Emits directly only on the center's thread with no `Deferral` alive.
    if (QThread::currentThread() == thread() && deferrals_ == 0) {
        emit posted(name, object);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, name, object] { emit posted(name, object); }, Qt::QueuedConnection);
}

NotificationCenter::Deferral::Deferral() {
    ++shared().deferrals_;
}

NotificationCenter::Deferral::~Deferral() {
    --shared().deferrals_;
}

QMetaObject::Connection NotificationCenter::observe(const QString& name, const QObject* context,
                                                    std::function<void(const QVariant&)> handler) {
    return connect(this, &NotificationCenter::posted, context,
                   [name, handler = std::move(handler)](const QString& n, const QVariant& object) {
                       // Every observer sees every post and keeps its own name.
                       if (n == name) handler(object);
                   });
}

}  // namespace pralo
