#include "platform/linux/mutter_input_watch.h"

#include <algorithm>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "core/time_service.h"
#include "platform/linux/mutter_idle_monitor.h"

namespace pralo {

namespace {

QDBusMessage monitorCall(const QString& method) {
    return QDBusMessage::createMethodCall(QString::fromLatin1(MutterIdleMonitor::kService),
                                          QString::fromLatin1(MutterIdleMonitor::kPath),
                                          QString::fromLatin1(MutterIdleMonitor::kInterface),
                                          method);
}

}  // namespace

MutterInputWatch::MutterInputWatch(std::chrono::milliseconds pause, QDBusConnection bus)
    : pause_(pause), bus_(std::move(bus)) {}

MutterInputWatch::~MutterInputWatch() {
    // The desktop keeps no watch of ours once we stop listening.
    if (pauseWatch_) removeWatch(*pauseWatch_);
    if (inputWatch_) removeWatch(*inputWatch_);
}

void MutterInputWatch::start() {
    if (started_) return;
    started_ = true;
    // Heard before the watch is asked for: one that fires at once is not missed.
    if (!bus_.connect(QString::fromLatin1(MutterIdleMonitor::kService),
                      QString::fromLatin1(MutterIdleMonitor::kPath),
                      QString::fromLatin1(MutterIdleMonitor::kInterface),
                      QStringLiteral("WatchFired"), this, SLOT(watchFired(uint)))) {
        return;
    }
    QDBusMessage add = monitorCall(QStringLiteral("AddIdleWatch"));
    add << quint64(std::max<qint64>(1, pause_.count()));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(add), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<uint> reply = *call;
                if (reply.isError()) return;  // no idle monitor on this desktop
                pauseWatch_ = reply.value();
                if (std::erase(firedEarly_, *pauseWatch_) > 0) idleFor(pause_);
                // Already idle for longer than the pause: the watch may not
                // fire until the next input and pause.
                auto* idle = new QDBusPendingCallWatcher(
                    bus_.asyncCall(monitorCall(QStringLiteral("GetIdletime"))), this);
                connect(idle, &QDBusPendingCallWatcher::finished, this,
                        [this](QDBusPendingCallWatcher* call) {
                            call->deleteLater();
                            const QDBusPendingReply<quint64> reply = *call;
                            if (reply.isError()) return;
                            const auto idleTime = std::chrono::milliseconds(reply.value());
                            if (idleTime >= pause_) idleFor(idleTime);
                        });
            });
}

std::optional<std::chrono::nanoseconds> MutterInputWatch::lastInputAt() const {
    if (!pauseWatch_) return std::nullopt;
    if (lastInput_) return *lastInput_;
    return TimeService::shared().monotonic();
}

void MutterInputWatch::watchFired(uint id) {
    if (pauseWatch_ && id == *pauseWatch_) {
        idleFor(pause_);
    } else if (inputWatch_ && id == *inputWatch_) {
        // A watch for input fires once and is gone.
        inputWatch_.reset();
        lastInput_.reset();
    } else if (!pauseWatch_ || askingInputWatch_) {
        // Its number has not come back yet.
        firedEarly_.push_back(id);
    }
}

void MutterInputWatch::idleFor(std::chrono::milliseconds idle) {
    if (!lastInput_) lastInput_ = TimeService::shared().monotonic() - idle;
    if (!inputWatch_ && !askingInputWatch_) watchForInput();
}

void MutterInputWatch::watchForInput() {
    askingInputWatch_ = true;
    auto* watcher = new QDBusPendingCallWatcher(
        bus_.asyncCall(monitorCall(QStringLiteral("AddUserActiveWatch"))), this);
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            askingInputWatch_ = false;
            const QDBusPendingReply<uint> reply = *call;
            const bool firedAlready = !reply.isError() && std::erase(firedEarly_, reply.value());
            firedEarly_.clear();
            if (reply.isError() || firedAlready) {
                // Without word of the next input, none is assumed to be
                // missed: input counts as now.
                lastInput_.reset();
                return;
            }
            inputWatch_ = reply.value();
        });
}

void MutterInputWatch::removeWatch(uint id) {
    QDBusMessage remove = monitorCall(QStringLiteral("RemoveWatch"));
    remove << id;
    bus_.send(remove);
}

}  // namespace pralo
