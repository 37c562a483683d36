#pragma once

#include <atomic>
#include <thread>

#include <QString>
#include <QTemporaryDir>

namespace pralo::test {

// A socket of the test's own that passes a program's Wayland connections on
// to the session's compositor (bytes and file descriptors alike), so that a
// test can cut them while the program runs, as a compositor does at a
// protocol error. Give the program `socketPath()` as WAYLAND_DISPLAY.
class WaylandRelay {
public:
    WaylandRelay();
    ~WaylandRelay();
    WaylandRelay(const WaylandRelay&) = delete;
    WaylandRelay& operator=(const WaylandRelay&) = delete;

    // Listening for connections, and the compositor named.
    bool isReady() const { return listener_ >= 0; }
    QString socketPath() const { return path_; }
    // How many connections have come through so far.
    int connections() const { return connections_; }

    // Closes every connection on both sides and takes no more.
    void cut();

private:
    void run();

    QTemporaryDir folder_;
    QString path_;
    QString compositor_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> cutting_ = false;
    std::atomic<int> connections_ = 0;
    std::thread thread_;
};

}  // namespace pralo::test
