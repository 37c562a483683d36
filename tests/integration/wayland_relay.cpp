/*
 * Relays Wayland connections between programs and the compositor. The constructor listens on a
 * socket in a temporary folder and starts a thread that pairs each accepted program with a fresh
 * connection to the socket named by PRALO_WAYLAND_DISPLAY. That thread copies bytes, and the
 * descriptors they carry, both ways until a side ends. cut() wakes it through a pipe; the thread
 * then closes every pair, so each program sees its compositor connection end at once.
 */
#include "wayland_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

namespace pralo::test {

namespace {

int connectTo(const QByteArray& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Zeroed first, so the bounded copy below always stays NUL-terminated.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Moves what `from` has (with the descriptors it carries) to `to`; false
// once either side has ended.
bool pass(int from, int to) {
    // libwayland sends at most 28 descriptors with one message.
    constexpr int kMaxFds = 28;
    char data[4096];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    iovec io{data, sizeof data};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_CMSG_CLOEXEC keeps the received descriptors out of any child process the test starts.
    const ssize_t got = ::recvmsg(from, &message, MSG_CMSG_CLOEXEC);
    if (got <= 0) return false;
    std::vector<int> fds;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        // The payload after the header holds whole ints: CMSG_LEN(8) less CMSG_LEN(0) gives 2
        // descriptors.
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const auto* received = reinterpret_cast<const int*>(CMSG_DATA(header));
        fds.insert(fds.end(), received, received + count);
    }
    // Only the bytes received are forwarded; a larger message arrives over several rounds.
    io.iov_len = static_cast<size_t>(got);
    msghdr out{};
    out.msg_iov = &io;
    out.msg_iovlen = 1;
    alignas(cmsghdr) char outControl[CMSG_SPACE(sizeof(int) * kMaxFds)];
    if (!fds.empty()) {
        out.msg_control = outControl;
        // Sized for the descriptors actually carried, not the buffer's capacity of 28.
        out.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* header = CMSG_FIRSTHDR(&out);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
    }
    // MSG_NOSIGNAL turns a closed peer into an error rather than a SIGPIPE that would end the
    // test.
    const ssize_t sent = ::sendmsg(to, &out, MSG_NOSIGNAL);
    // sendmsg gave the receiver its own copies, so the relay closes its own either way.
    for (int fd : fds) ::close(fd);
    return sent == got;
}

}  // namespace

WaylandRelay::WaylandRelay() {
    compositor_ = qEnvironmentVariable("PRALO_WAYLAND_DISPLAY");
    path_ = folder_.filePath(QStringLiteral("wayland-relay"));
    // Without a compositor path or a wake pipe there is no listener and no thread.
    if (compositor_.isEmpty() || ::pipe2(wake_, O_CLOEXEC) != 0) return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.toUtf8().constData(), sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0) {
        if (fd >= 0) ::close(fd);
        return;
    }
    listener_ = fd;
    thread_ = std::thread([this] { run(); });
}

WaylandRelay::~WaylandRelay() {
    // Waking the thread first is what lets the join below return.
    cut();
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    for (int fd : wake_) {
        if (fd >= 0) ::close(fd);
    }
}

void WaylandRelay::cut() {
    // The exchange lets only the first call write, so later calls and the destructor do nothing
    // here.
    if (wake_[1] < 0 || cutting_.exchange(true)) return;
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
    // The connections are closed on the relay's thread; wait for it.
    if (thread_.joinable()) thread_.join();
}

void WaylandRelay::run() {
    // Each connection as (program's side, compositor's side).
    std::vector<std::pair<int, int>> pairs;
    const QByteArray compositor = compositor_.toUtf8();
    while (!cutting_) {
        // Slot 0 is the wake pipe and slot 1 the listener; pair i sits at 2+2i and 3+2i, so pair 1
        // uses slots 4 and 5.
        std::vector<pollfd> polled = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const auto& [program, upstream] : pairs) {
            polled.push_back({program, POLLIN, 0});
            polled.push_back({upstream, POLLIN, 0});
        }
        // A failed poll, such as one broken by a signal, is simply retried.
        if (::poll(polled.data(), polled.size(), -1) < 0) continue;
        if (polled[0].revents) break;
        std::vector<std::pair<int, int>> open;
        for (size_t i = 0; i < pairs.size(); ++i) {
            const auto [program, upstream] = pairs[i];
            bool alive = true;
            // revents also carries hang-ups and errors, so pass() reads them as an end and the
            // pair is closed.
            if (polled[2 + 2 * i].revents) alive = pass(program, upstream);
            if (alive && polled[3 + 2 * i].revents) alive = pass(upstream, program);
            if (alive) {
                open.push_back(pairs[i]);
            } else {
                ::close(program);
                ::close(upstream);
            }
        }
        pairs = std::move(open);
        // A new pair is accepted after forwarding and first polled on the next round.
        if (polled[1].revents & POLLIN) {
            const int program = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // When the compositor cannot be reached, the program is closed so it sees the failure
            // at once.
            const int upstream = program >= 0 ? connectTo(compositor) : -1;
            if (upstream >= 0) {
                pairs.emplace_back(program, upstream);
                ++connections_;
            } else if (program >= 0) {
                ::close(program);
            }
        }
    }
    for (const auto& [program, upstream] : pairs) {
        ::close(program);
        ::close(upstream);
    }
}

}  // namespace pralo::test
