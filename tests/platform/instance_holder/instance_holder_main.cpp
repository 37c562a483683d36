// A running copy of the hand-over tests in a process of its own (one that
// can be stopped, or run out of file descriptors). Holds the instance lock of
// its state folder, listens, and answers the commands it reads, one a line,
// on standard input:
//   exhaust  lowers its descriptor limit and opens files until none is left
//   free     closes them again and lets the retry pause pass (virtual time)
//   quit     ends
// It says what happened, one word a line, on standard output: "listening",
// "exhausted", "freed", and "shown" or "toggled" for each request it
// answered.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "platform/linux/single_instance.h"
#include "support/manual_time_service.h"

namespace {

void say(const char* word) {
    const QByteArray line = QByteArray(word) + '\n';
    (void)!::write(STDOUT_FILENO, line.constData(), size_t(line.size()));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    pralo::test::ManualTimeService time;
    pralo::SingleInstanceLock lock;
    using Request = pralo::SingleInstanceLock::Request;
    if (lock.acquire() != pralo::SingleInstanceLock::Take::Taken ||
        !lock.listen([](Request request) {
            say(request == Request::ToggleDictation ? "toggled" : "shown");
        })) {
        return 2;
    }
    say("listening");

    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    std::vector<int> taken;
    QByteArray pending;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t size = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (size <= 0) {
            app.exit(size == 0 ? 0 : 3);
            return;
        }
        pending.append(buffer, size);
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QByteArray command = pending.left(end);
            pending.remove(0, end + 1);
            if (command == "exhaust") {
                rlimit lowered = saved;
                lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
                ::setrlimit(RLIMIT_NOFILE, &lowered);
                for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
                    taken.push_back(fd);
                }
                say(errno == EMFILE && !taken.empty() ? "exhausted" : "not-exhausted");
            } else if (command == "free") {
                for (int fd : taken) ::close(fd);
                taken.clear();
                ::setrlimit(RLIMIT_NOFILE, &saved);
                say("freed");
                time.advance(pralo::SingleInstanceLock::kRetryPause);
            } else if (command == "quit") {
                app.exit(0);
            }
        }
    });
    return app.exec();
}
