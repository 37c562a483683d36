/*
 * Stands between the program and the Secret Service on a session-bus connection of its own.
 * handleMessage records each call's member and either holds the message or, once answer() has run,
 * hands it to pass, which makes the same call on org.freedesktop.secrets and replies with its
 * result or error. The object lives on its own thread, and answer, hold and forget are queued onto
 * that thread. mutex_ guards calls_, held_ and answering_, which are shared with the test's
 * thread.
 */
#include "integration/silent_secret_service.h"

#include <unistd.h>

namespace pralo::test {

namespace {
const QString kRealService = QStringLiteral("org.freedesktop.secrets");
}  // namespace

SilentSecretService::SilentSecretService() {
    // Numbers each instance so that two at once get distinct connection and bus names; for
    // example, the second in process 4242 owns org.pralo.test.SilentSecrets.p4242.i2.
    static int instances = 0;
    ++instances;
    connectionName_ = QStringLiteral("silent-secrets-%1").arg(instances);
    busName_ =
        QStringLiteral("org.pralo.test.SilentSecrets.p%1.i%2").arg(::getpid()).arg(instances);
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
    if (!bus.isConnected()) return;
    ready_ = bus.registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath) &&
             bus.registerService(busName_);
    // Taken on a thread of its own, as a service in another process would.
    moveToThread(&thread_);
    thread_.start();
}

SilentSecretService::~SilentSecretService() {
    {
        // Unregistered before the thread stops, so that no new call is routed to the object once
        // its thread has ended.
        QDBusConnection bus(connectionName_);
        bus.unregisterService(busName_);
        bus.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    }
    thread_.quit();
    thread_.wait();
    QDBusConnection::disconnectFromBus(connectionName_);
}

QStringList SilentSecretService::calls() const {
    QMutexLocker lock(&mutex_);
    return calls_;
}

void SilentSecretService::answer() {
    QMetaObject::invokeMethod(this, [this] {
        QList<QDBusMessage> held;
        {
            QMutexLocker lock(&mutex_);
            answering_ = true;
            // The held calls are taken out under the lock and passed only after it is released,
            // since pass can block for up to 10 s on each call.
            held.swap(held_);
        }
        for (const QDBusMessage& message : held) pass(message);
    });
}

// Both in turn with answer(), on the stand-in's thread, done when they return.
void SilentSecretService::hold() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            QMutexLocker lock(&mutex_);
            answering_ = false;
        },
        Qt::BlockingQueuedConnection);
}

void SilentSecretService::forget() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            QMutexLocker lock(&mutex_);
            held_.clear();
        },
        Qt::BlockingQueuedConnection);
}

QString SilentSecretService::introspect(const QString&) const {
    return QString();
}

bool SilentSecretService::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
    {
        QMutexLocker lock(&mutex_);
        calls_ << message.member();
        // The flag is read under the same lock that answer() sets it with: a call is either held
        // and later passed with the rest, or passed here directly.
        if (!answering_) {
            held_ << message;  // taken, not answered
            return true;
        }
    }
    pass(message);
    return true;
}

void SilentSecretService::pass(const QDBusMessage& message) {
    QDBusConnection bus(connectionName_);
    QDBusMessage call = QDBusMessage::createMethodCall(kRealService, message.path(),
                                                       message.interface(), message.member());
    call.setArguments(message.arguments());
    const QDBusMessage answer = bus.call(call, QDBus::Block, 10000);
    bus.send(answer.type() == QDBusMessage::ErrorMessage
                 ? message.createErrorReply(answer.errorName(), answer.errorMessage())
                 : message.createReply(answer.arguments()));
}

}  // namespace pralo::test
