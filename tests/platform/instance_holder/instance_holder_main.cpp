// A running copy of the hand-over tests in a process of its own (one that
// can be stopped, run out of file descriptors, or find no room on its disk).
// Holds the instance lock of its state folder, listens, and answers the
// commands it reads, one a line, on standard input:
//   exhaust  lowers its descriptor limit and opens files until none is left
//   free     closes them again and lets the retry pause pass (virtual time)
//   room     lifts the file size limit it was started with ("--no-room": no
//            file may grow past a few bytes) and lets the retry pause pass
//   slow     from now on, after answering a toggle, takes 3 s to do it
//   quit     ends
// A toggle request starts or stops its make-believe dictation and is answered
// "Dictation started" or "Dictation stopped". It says what happened, one word
// a line, on standard output: "listening", "exhausted", "freed", "roomy", and
// "shown" or "toggled" for each request it answered.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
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
    rlimit savedSize{};
    ::getrlimit(RLIMIT_FSIZE, &savedSize);
    if (argc > 1 && std::strcmp(argv[1], "--no-room") == 0) {
        // A write past the limit fails (instead of ending the process), as on
        // a full disk.
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit none = savedSize;
        none.rlim_cur = 8;
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    pralo::SingleInstanceLock lock;
    using Request = pralo::SingleInstanceLock::Request;
    bool recording = false;
    bool slow = false;
    if (lock.acquire() != pralo::SingleInstanceLock::Take::Taken) return 2;
    const bool listening = lock.listen(
        [&recording, &slow](Request request, const pralo::SingleInstanceLock::Reply& reply) {
            if (request == Request::ToggleDictation) {
                recording = !recording;
                reply({true, recording ? QStringLiteral("Dictation started")
                                       : QStringLiteral("Dictation stopped")});
                if (slow) ::usleep(3000 * 1000);
            }
            say(request == Request::ToggleDictation ? "toggled" : "shown");
        });
    if (!listening) return 2;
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
            } else if (command == "room") {
                ::setrlimit(RLIMIT_FSIZE, &savedSize);
                say("roomy");
                time.advance(pralo::SingleInstanceLock::kRetryPause);
            } else if (command == "slow") {
                slow = true;
            } else if (command == "quit") {
                app.exit(0);
            }
        }
    });
    return app.exec();
}
