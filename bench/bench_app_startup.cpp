// Start-up and idle cost of the real `tandril` program, each measured in the
// same run against a minimal Qt Widgets tray program (bench/minimal_tray.cpp)
// and against that program linked with every shared library Tandril loads
// ("linked_tray": what the libraries alone cost, before any of them is used):
//   - time from launch to the "[Pralo] Ready." line (the minimal program:
//     to its "ready" line, printed once its tray icon is set up);
//   - resident memory after 10 s idle;
//   - wake-ups per second and processor time while idle (context switches and
//     time of all threads), also while other programs' files come and go in
//     the runtime folder ("runtime_churn": they must not wake the program
//     either), and after the instance lock's mode was made 000 under the
//     program running as a user's program ("lock_unreadable": it makes the
//     lock its user's again once and then sleeps).
// Needs the services of scripts/services (source DIR/env first); the program
// runs with a temporary HOME holding the onboarding marker and a stored sign-in.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "core/keychain.h"
#include "platform/secret/secret_service_store.h"
#include "support/process_cost.h"

namespace {

struct Program {
    const char* path;
    QByteArray readyLine;
    QStringList arguments;
};

// Started as at every login (the autostart entry's option): without a tray
// on the test desktop, a start the person launched would open the home window.
const Program kTandril{PRALO_TANDRIL, "[Pralo] Ready.", {QStringLiteral("--at-login")}};
const Program kMinimal{PRALO_MINIMAL_TRAY, "ready", {}};
const Program kLinked{PRALO_LINKED_TRAY, "ready", {}};

QTemporaryDir& home() {
    static QTemporaryDir dir;
    static bool prepared = [] {
        QDir().mkpath(dir.filePath(".pralo"));
        QDir().mkpath(dir.filePath("runtime"));
        // A runtime folder others could enter would not be used.
        QFile::setPermissions(dir.filePath("runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile marker(dir.filePath(".pralo/.onboarded"));
        marker.open(QIODevice::WriteOnly);
        static pralo::SecretServiceStore store;
        pralo::setSecretStore(&store);
        pralo::keychainSave(QStringLiteral("google_refresh_token"), QStringLiteral("bench"));
        return true;
    }();
    (void)prepared;
    return dir;
}

QProcessEnvironment environment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QTemporaryDir& dir = home();
    env.insert("HOME", dir.path());
    env.insert("XDG_CONFIG_HOME", dir.filePath(".config"));
    env.insert("XDG_STATE_HOME", dir.filePath(".local/state"));
    env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
    env.insert("QT_QPA_PLATFORM", "xcb");
    // No backend: requests fail at once instead of waiting for a network.
    env.insert("PRALO_BACKEND_URL", "http://127.0.0.1:9");
    return env;
}

// Starts the program and returns the seconds until its ready line (or -1).
double launch(QProcess& process, const Program& program) {
    process.setProcessEnvironment(environment());
    process.setReadChannel(QProcess::StandardError);
    QElapsedTimer clock;
    clock.start();
    process.start(QString::fromLatin1(program.path), program.arguments);
    QByteArray seen;
    while (!seen.contains(program.readyLine)) {
        if (!process.waitForReadyRead(20000)) return -1;
        seen += process.readAllStandardError();
    }
    return clock.nsecsElapsed() / 1e9;
}

void stop(QProcess& process) {
    process.terminate();
    if (!process.waitForFinished(5000)) process.kill();
    process.waitForFinished(2000);
}

// Resident memory in KiB, from /proc.
double residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble();
    }
    return -1;
}

// Context switches of each thread of the process so far, by thread id.
std::map<QString, double> contextSwitches(qint64 pid) {
    std::map<QString, double> threads;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task) + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") ||
                line.startsWith("nonvoluntary_ctxt_switches:")) {
                threads[task] += line.split(':').last().trimmed().toDouble();
            }
        }
    }
    return threads;
}

// Wake-ups between two snapshots; a thread that started meanwhile counts whole.
double wakeupsBetween(const std::map<QString, double>& before,
                      const std::map<QString, double>& after) {
    double total = 0;
    for (const auto& [tid, count] : after) {
        const auto old = before.find(tid);
        total += count - (old == before.end() ? 0 : old->second);
    }
    return total;
}

void StartUpToReady(benchmark::State& state, const Program* program) {
    for (auto _ : state) {
        QProcess process;
        const double seconds = launch(process, *program);
        stop(process);
        if (seconds < 0) {
            state.SkipWithError("the program did not become ready");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

// Other programs' files in the runtime folder while it lives: every 5 ms one
// is made, written, changed, renamed and removed, and a folder made and
// removed, as a session's other programs do.
class RuntimeChurn {
public:
    RuntimeChurn() {
        thread_ = std::thread([this] {
            const QByteArray folder = QFile::encodeName(home().filePath("runtime"));
            for (int i = 0; running_; ++i) {
                const QByteArray file = folder + "/other-" + QByteArray::number(i % 8);
                const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                if (fd >= 0) {
                    (void)!::write(fd, "x", 1);
                    ::close(fd);
                }
                ::chmod(file.constData(), 0644);
                ::rename(file.constData(), (file + ".old").constData());
                ::unlink((file + ".old").constData());
                ::mkdir((folder + "/other-folder").constData(), 0700);
                ::rmdir((folder + "/other-folder").constData());
                ++changes_;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~RuntimeChurn() {
        running_ = false;
        thread_.join();
    }
    int changes() const { return changes_; }

private:
    std::atomic<bool> running_{true};
    std::atomic<int> changes_{0};
    std::thread thread_;
};

// What happens around the idle program.
enum class Around { Nothing, RuntimeChurn, LockUnreadable };

void IdleCost(benchmark::State& state, const Program* program, Around around) {
    for (auto _ : state) {
        QProcess process;
        if (around == Around::LockUnreadable) {
            process.setChildProcessModifier(pralo::test::withoutFileOverrides);
        }
        if (launch(process, *program) < 0) {
            state.SkipWithError("the program did not become ready");
            return;
        }
        // The ready window closes after 8 s; without a tray (as here) it says
        // so once the tray's 5 s grace is over and then stays its 8 s again.
        QThread::sleep(15);
        const qint64 pid = process.processId();
        state.counters["rss_KiB"] = residentKiB(pid);
        std::optional<RuntimeChurn> others;
        if (around == Around::RuntimeChurn) others.emplace();
        if (around == Around::LockUnreadable) {
            const QByteArray lock =
                QFile::encodeName(home().filePath(".local/state/Tandril/tandril.lock"));
            ::chmod(lock.constData(), 0);
            QThread::sleep(1);  // its one repair
        }
        const auto before = contextSwitches(pid);
        const double busyBefore = pralo::test::processorSeconds(pid);
        QThread::sleep(10);
        state.counters["wakeups_per_s"] = wakeupsBetween(before, contextSwitches(pid)) / 10.0;
        state.counters["processor_s_in_10s"] = pralo::test::processorSeconds(pid) - busyBefore;
        if (others) state.counters["runtime_changes"] = others->changes();
        others.reset();
        stop(process);
    }
}

}  // namespace

BENCHMARK_CAPTURE(StartUpToReady, tandril, &kTandril)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StartUpToReady, minimal_tray, &kMinimal)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StartUpToReady, linked_tray, &kLinked)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(IdleCost, tandril, &kTandril, Around::Nothing)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(IdleCost, tandril_runtime_churn, &kTandril, Around::RuntimeChurn)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(IdleCost, tandril_lock_unreadable, &kTandril, Around::LockUnreadable)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(IdleCost, minimal_tray, &kMinimal, Around::Nothing)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(IdleCost, linked_tray, &kLinked, Around::Nothing)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    pralo::keychainDelete(QStringLiteral("google_refresh_token"));  // leave the keyring as found
    pralo::keychainSettle(std::chrono::seconds(10));
    return 0;
}
