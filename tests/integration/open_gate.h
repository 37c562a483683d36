#pragma once

// Holding a file's opening by another program, to catch that program's
// writer in the middle of a save.
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <thread>

#include <QByteArray>
#include <QFile>
#include <QString>

namespace pralo::test {

// Holds the first opening of a file by `pid` whose path `match` accepts, on
// the mount of `mount`, until `release`: that process's writer waits in
// open() meanwhile. Every other opening on the mount goes ahead at once.
// (fanotify's permission events; like mounting, they need root.)
class OpenGate {
public:
    ~OpenGate() {
        release();
        if (stop_[1] >= 0) {
            const char byte = 0;
            [[maybe_unused]] const ssize_t n = ::write(stop_[1], &byte, 1);
        }
        if (thread_.joinable()) thread_.join();
        // Closing the group lets anything still waiting go on.
        for (int fd : {fan_, stop_[0], stop_[1]})
            if (fd >= 0) ::close(fd);
    }

    // False (with errno) where permission events cannot be had.
    bool start(const QString& mount, qint64 pid, std::function<bool(const QString&)> match) {
        pid_ = pid;
        match_ = std::move(match);
        fan_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
        if (fan_ < 0) return false;
        if (::fanotify_mark(fan_, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_PERM, AT_FDCWD,
                            QFile::encodeName(mount).constData()) != 0 ||
            ::pipe2(stop_, O_CLOEXEC) != 0) {
            return false;
        }
        thread_ = std::thread([this] { answer(); });
        return true;
    }
    bool held() const { return heldFd_.load() >= 0; }
    QString heldPath() {
        std::lock_guard<std::mutex> lock(mutex_);
        return heldPath_;
    }
    void release() {
        const int fd = heldFd_.exchange(-2);
        if (fd >= 0) allow(fd);
    }

private:
    void allow(int fd) const {
        fanotify_response response{};
        response.fd = fd;
        response.response = FAN_ALLOW;
        [[maybe_unused]] const ssize_t n = ::write(fan_, &response, sizeof response);
        ::close(fd);
    }
    void answer() {
        alignas(fanotify_event_metadata) char buffer[8192];
        for (;;) {
            pollfd fds[2] = {{fan_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            const ssize_t size = ::read(fan_, buffer, sizeof buffer);
            if (size <= 0) continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = size; FAN_EVENT_OK(event, left);
                 event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd < 0) continue;
                char path[4096] = {};
                const QByteArray link = "/proc/self/fd/" + QByteArray::number(event->fd);
                const ssize_t length = ::readlink(link.constData(), path, sizeof path - 1);
                const QString opened =
                    QFile::decodeName(QByteArray(path, std::max<ssize_t>(0, length)));
                int expected = -1;
                if (event->pid == pid_ && match_(opened) &&
                    heldFd_.compare_exchange_strong(expected, event->fd)) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    heldPath_ = opened;
                    continue;  // answered by release()
                }
                allow(event->fd);
            }
        }
    }

    qint64 pid_ = 0;
    std::function<bool(const QString&)> match_;
    int fan_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<int> heldFd_{-1};  // -2 once released: nothing more is held
    std::mutex mutex_;
    QString heldPath_;
};

}  // namespace pralo::test
