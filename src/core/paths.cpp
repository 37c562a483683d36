#include "core/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <QDir>
#include <QFileInfo>

namespace pralo {

namespace {
QString envOr(const char* name, const QString& fallback) {
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? fallback : QFile::decodeName(value);
}

QString home() {
    return envOr("HOME", QDir::homePath());
}

class TempAudioFolder {
public:
    ~TempAudioFolder() {
        if (!path_.isEmpty()) QDir(path_).removeRecursively();
    }
    QString get() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (path_.isEmpty() || !QFileInfo(path_).isDir()) {
            QByteArray templ =
                QFile::encodeName(Paths::runtimeDir() + QStringLiteral("/tandril-audio-XXXXXX"));
            if (::mkdtemp(templ.data()) != nullptr) {  // mkdtemp creates it 0700
                path_ = QFile::decodeName(templ);
            } else {
                path_ = QDir::tempPath();
            }
        }
        return path_;
    }

private:
    std::mutex mutex_;
    QString path_;
};
}  // namespace

bool makePrivateDir(const QString& path, int mode) {
    QFileInfo info(path);
    if (info.isDir()) return true;
    const QString parent = info.absolutePath();
    if (!QFileInfo(parent).isDir() && !QDir().mkpath(parent)) return false;
    if (::mkdir(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) != 0 &&
        errno != EEXIST) {
        return false;
    }
    return QFileInfo(path).isDir();
}

namespace Paths {

QString dataDir() { return home() + QStringLiteral("/.pralo"); }
QString configFile() { return dataDir() + QStringLiteral("/config.json"); }
QString statsFile() { return dataDir() + QStringLiteral("/stats.json"); }
QString snippetsFile() { return dataDir() + QStringLiteral("/snippets.json"); }
QString voiceProfileFile() { return dataDir() + QStringLiteral("/voice_profile.json"); }
QString onboardedMarker() { return dataDir() + QStringLiteral("/.onboarded"); }
QString meetingsDir() { return dataDir() + QStringLiteral("/meetings"); }
QString modelsDir() { return dataDir() + QStringLiteral("/models"); }

QString logDir() {
    return envOr("XDG_STATE_HOME", home() + QStringLiteral("/.local/state")) +
           QStringLiteral("/Tandril");
}
QString logFile() { return logDir() + QStringLiteral("/Tandril.log"); }

QString runtimeDir() {
    const QString runtime = envOr("XDG_RUNTIME_DIR", QString());
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime;
    return QDir::tempPath();
}

QString tempAudioDir() {
    static TempAudioFolder folder;
    return folder.get();
}

bool ensureDataDir() { return makePrivateDir(dataDir()); }
bool ensureLogDir() { return makePrivateDir(logDir()); }

}  // namespace Paths
}  // namespace pralo
