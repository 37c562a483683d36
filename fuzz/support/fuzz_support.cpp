#include "support/fuzz_support.h"

#include <dirent.h>
#include <unistd.h>

#include <sanitizer/common_interface_defs.h>

#include <cstdlib>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/paths.h"
#include "core/time_service.h"

namespace pralo::fuzz {

namespace {

// A clock that stands at one moment: "today" and "3 days ago" mean the same
// for every input. Nothing in the fuzzed code waits, so timers never fire.
class StillTime : public TimeService {
public:
    QDateTime now() const override {
        return QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9), Qt::UTC);
    }
    std::chrono::nanoseconds monotonic() const override { return std::chrono::seconds(1000); }
    TimerId singleShot(Duration, std::function<void()>) override { return ++lastId_; }
    TimerId repeating(Duration, std::function<void()>) override { return ++lastId_; }
    void cancel(TimerId) override {}

private:
    TimerId lastId_ = 0;
};

QString g_root;

void removeRoot() {
    if (!g_root.isEmpty()) QDir(g_root).removeRecursively();
}

void start() {
    static int argc = 1;
    static char name[] = "pralo-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    // Under the temporary folder, which scripts/fuzz puts in memory (targets
    // write files for every input) and removes afterwards, crashes included.
    QByteArray templ = QFile::encodeName(QDir::tempPath() + QStringLiteral("/pralo-fuzz.XXXXXX"));
    if (!::mkdtemp(templ.data())) fail("cannot create the private folder");
    g_root = QFile::decodeName(templ);
    std::atexit(removeRoot);

    const QByteArray root = templ;
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    qputenv("XDG_RUNTIME_DIR", root + "/run");
    QDir().mkpath(QFile::decodeName(root + "/run"));
    // The log folder's place is taken by a file, so no log file grows over
    // millions of runs (log lines still go to standard error).
    writeFile(QFile::decodeName(root + "/no-log"), QByteArray());
    qputenv("XDG_STATE_HOME", root + "/no-log/state");

    static StillTime still;
    TimeService::setShared(&still);
    Paths::ensureDataDir();
}

}  // namespace

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) fail("cannot write an input file");
    if (file.write(bytes) != bytes.size()) fail("cannot write an input file");
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

void clearDataDir() {
    const QByteArray dir = QFile::encodeName(Paths::dataDir());
    DIR* d = ::opendir(dir.constData());
    if (!d) return;
    while (dirent* entry = ::readdir(d)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") continue;
        const QByteArray path = dir + '/' + name;
        if (::unlink(path.constData()) != 0) QDir(QFile::decodeName(path)).removeRecursively();
    }
    ::closedir(d);
}

void fail(const char* what) {
    // Standard error may be closed (-close_fd_mask=2); the sanitizers' summary
    // line goes where libFuzzer reports.
    const std::string line = std::string("fuzz expectation failed: ") + what;
    __sanitizer_report_error_summary(line.c_str());
    std::abort();
}

}  // namespace pralo::fuzz

// libFuzzer calls this once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pralo::fuzz::start();
    return 0;
}
