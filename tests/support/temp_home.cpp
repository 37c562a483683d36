#include "support/temp_home.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace pralo::test {

namespace {
const char* const kVariables[] = {"HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                  "XDG_CACHE_HOME"};
}

TempHome::TempHome() {
    for (const char* name : kVariables) {
        saved_[name] =
            qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    }
    const QByteArray root = QFile::encodeName(dir_.path());
    qputenv("HOME", root);
    qunsetenv("XDG_STATE_HOME");
    qputenv("XDG_CONFIG_HOME", root + "/.config");
    qputenv("XDG_DATA_HOME", root + "/.local/share");
    qputenv("XDG_CACHE_HOME", root + "/.cache");
}

TempHome::~TempHome() {
    for (const auto& [name, value] : saved_) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void writeAll(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return;
    }
    f.write(data);
}

void dropFolderOverrides() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        data[capability / 32].effective &= ~(1u << (capability % 32));
    }
    // Capabilities belong to the thread: the rest of the process keeps them.
    ::syscall(SYS_capset, &header, data);
}

int modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

bool finishesWithPipeInPlace(const QString& path, const std::function<void()>& use,
                             std::chrono::milliseconds guard) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    if (::mkfifo(name.constData(), 0600) != 0) {
        ADD_FAILURE() << "cannot make a pipe at " << path.toStdString();
        return false;
    }
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    std::thread worker([&] {
        use();
        finished.set_value();
    });
    const bool inTime = done.wait_for(guard) == std::future_status::ready;
    int reader = -1;
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        // Let whatever waits in open() or read() go: a reader that stays open
        // takes a stuck writer's bytes, a writer that closes at once ends a
        // stuck reader's read.
        if (reader < 0) reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
        const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        done.wait_for(std::chrono::milliseconds(100));
    }
    worker.join();
    if (reader >= 0) ::close(reader);
    return inTime;
}

}  // namespace pralo::test
