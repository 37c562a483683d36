/*
 * Subscribes to logind's PrepareForSleep on the given bus and, once that works, asks without
 * waiting for a "delay" sleep inhibitor, keeping its descriptor in inhibitor_. When sleep begins,
 * sleepNow awaits willSleep and then drops the descriptor; on wake-up the watcher asks for a new
 * one. asking_ keeps a second request from going out while one is pending.
 */
#include "platform/linux/sleep_watcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingReply>

#include <QCoro/QCoroDBusPendingCall>
#include <QPointer>

#include "core/log.h"

namespace pralo {

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
}  // namespace

SleepWatcher::SleepWatcher(std::function<QCoro::Task<>()> willSleep, QObject* parent)
    : SleepWatcher(std::move(willSleep), QDBusConnection::systemBus(), parent) {}

SleepWatcher::SleepWatcher(std::function<QCoro::Task<>()> willSleep, const QDBusConnection& bus,
                           QObject* parent)
    : QObject(parent), willSleep_(std::move(willSleep)), bus_(bus) {
    // With no connected bus nothing is subscribed, connected_ stays false and no inhibitor is
    // asked for.
    if (!bus_.isConnected()) return;
    connected_ = bus_.connect(kService, kPath, kInterface, QStringLiteral("PrepareForSleep"), this,
                              SLOT(prepareForSleep(bool)));
    if (connected_) takeInhibitor();
}

SleepWatcher::~SleepWatcher() = default;

// Asked for without blocking: logind may answer late, and the main thread
// must not wait for it.
QCoro::Task<> SleepWatcher::takeInhibitor() {
    // A wake-up signal that arrives while a request is still pending sends no second request.
    if (inhibitor_.isValid() || asking_) co_return;
    asking_ = true;
    QPointer<SleepWatcher> self(this);
    QDBusMessage inhibit =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("sleep") << QStringLiteral("Tandril")
            << QStringLiteral("Saving a running meeting") << QStringLiteral("delay");
    const QDBusPendingCall call = bus_.asyncCall(inhibit);
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = co_await call;
    // The watcher may have been destroyed during the await; self being null means its members are
    // gone.
    if (!self) co_return;
    asking_ = false;
    // On an error reply inhibitor_ stays invalid, and asking_ is already cleared so the next
    // wake-up asks again.
    if (reply.isValid()) inhibitor_ = reply.value();
}

void SleepWatcher::prepareForSleep(bool start) {
    if (!start) {
        takeInhibitor();  // awake again
        return;
    }
    sleepNow();
}

QCoro::Task<> SleepWatcher::sleepNow() {
    QPointer<SleepWatcher> self(this);
    if (willSleep_) co_await willSleep_();
    if (!self) co_return;
    // Closing our copy of the descriptor lets the system go to sleep.
    inhibitor_ = QDBusUnixFileDescriptor();
}

}  // namespace pralo
