#include "integration/silent_registry.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace pralo::test {

SilentRegistry::SilentRegistry() {
    if (!bus_.started()) return;
    QDBusConnection registry = bus_.connection(QStringLiteral("registry"));
    ready_ = registry.registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath) &&
             registry.registerService(QStringLiteral("org.a11y.atspi.Registry"));
    // Taken on a thread of its own, as a registry in another process would.
    moveToThread(&thread_);
    thread_.start();
}

SilentRegistry::~SilentRegistry() {
    thread_.quit();
    thread_.wait();
}

QStringList SilentRegistry::calls() const {
    QMutexLocker lock(&mutex_);
    return calls_;
}

QString SilentRegistry::introspect(const QString&) const {
    return QString();
}

bool SilentRegistry::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
    QMutexLocker lock(&mutex_);
    calls_ << message.member();
    return true;  // taken, never answered
}

}  // namespace pralo::test
