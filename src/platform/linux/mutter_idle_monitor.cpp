/*
 * Waits for the user to go idle by asking the desktop over D-Bus for an idle watch and waiting for
 * its WatchFired signal. whenIdle creates a Pending and lists it in pending_. It subscribes to the
 * signal once per monitor, then sends AddIdleWatch asynchronously. The reply gives the Pending its
 * watch number, and watchFired passes every signal to each Pending still listed. A Pending unlists
 * itself and removes its watch when destroyed, and the monitor detaches any Pending left when it
 * goes.
 */
#include "platform/linux/mutter_idle_monitor.h"

#include <algorithm>
#include <optional>
#include <set>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QTimer>

namespace pralo {

// One wait: its watch once the monitor has numbered it, and the watches
// that fired before that number arrived.
class MutterIdleMonitor::Pending : public IdleMonitor::Wait {
public:
    Pending(MutterIdleMonitor* monitor, Done done) : monitor_(monitor), done_(std::move(done)) {}
    ~Pending() override {
        if (!monitor_) return;
        monitor_->forget(this);
        // The desktop keeps no watch of ours once we stop waiting.
        if (id_) {
            QDBusMessage remove = QDBusMessage::createMethodCall(
                QString::fromLatin1(kService), QString::fromLatin1(kPath),
                QString::fromLatin1(kInterface), QStringLiteral("RemoveWatch"));
            remove << *id_;
            monitor_->bus_.send(remove);
        }
    }

    void numbered(uint id) {
        id_ = id;
        // A signal can arrive before the AddIdleWatch reply; ids kept in fired_ meanwhile let a
        // watch that fired in between finish at once.
        if (fired_.contains(id)) finish(true);
    }
    void fired(uint id) {
        if (id_ == id) {
            finish(true);
        } else if (!id_) {
            // Ids are only collected while unnumbered; once numbered, other watches' signals are
            // ignored.
            fired_.insert(id);
        }
    }
    void finish(bool paused) {
        // A wait reports at most once, whether by a signal, a reply error or a failed
        // subscription.
        if (finished_) return;
        finished_ = true;
        // The caller may end the wait (and this object) from `done`.
        const Done done = std::move(done_);
        if (done) done(paused);
    }
    void detach() { monitor_ = nullptr; }

private:
    MutterIdleMonitor* monitor_;
    Done done_;
    std::optional<uint> id_;
    std::set<uint> fired_;
    bool finished_ = false;
};

MutterIdleMonitor::MutterIdleMonitor(QDBusConnection bus) : bus_(std::move(bus)) {}

MutterIdleMonitor::~MutterIdleMonitor() {
    // Detached waits outlive the monitor: their destructor then neither touches pending_ nor sends
    // RemoveWatch.
    for (Pending* pending : pending_) pending->detach();
}

std::unique_ptr<IdleMonitor::Wait> MutterIdleMonitor::whenIdle(std::chrono::milliseconds idle,
                                                               Done done) {
    auto pending = std::make_unique<Pending>(this, std::move(done));
    Pending* raw = pending.get();
    pending_.push_back(raw);
    // Heard before the watch is asked for: a watch that fires at once is
    // never missed.
    if (!listening_) {
        listening_ = bus_.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                  QString::fromLatin1(kInterface), QStringLiteral("WatchFired"),
                                  this, SLOT(watchFired(uint)));
    }
    if (!listening_) {
        // Deferred so done never runs inside whenIdle; the lookup skips a wait already destroyed
        // by then.
        QTimer::singleShot(0, this, [this, raw] {
            if (std::find(pending_.begin(), pending_.end(), raw) != pending_.end()) {
                raw->finish(false);
            }
        });
        return pending;
    }
    QDBusMessage add = QDBusMessage::createMethodCall(
        QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
        QStringLiteral("AddIdleWatch"));
    // A zero idle time is raised to one millisecond.
    add << quint64(std::max<qint64>(1, idle.count()));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(add), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, raw](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                // The wait may be gone before the reply comes; raw then dangles and is never used.
                if (std::find(pending_.begin(), pending_.end(), raw) == pending_.end()) return;
                const QDBusPendingReply<uint> reply = *call;
                if (reply.isError()) {
                    raw->finish(false);
                } else {
                    raw->numbered(reply.value());
                }
            });
    return pending;
}

void MutterIdleMonitor::watchFired(uint id) {
    // A copy: a wait that finishes may end itself and others.
    const std::vector<Pending*> waiting = pending_;
    for (Pending* pending : waiting) {
        // Skips waits ended by an earlier wait's done during this loop.
        if (std::find(pending_.begin(), pending_.end(), pending) != pending_.end()) {
            pending->fired(id);
        }
    }
}

void MutterIdleMonitor::forget(Pending* pending) {
    pending_.erase(std::remove(pending_.begin(), pending_.end(), pending), pending_.end());
}

}  // namespace pralo
