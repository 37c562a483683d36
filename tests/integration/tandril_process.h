#pragma once

#include <functional>
#include <optional>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "core/keychain.h"
#include "desktop_kit.h"
#include "platform/secret/secret_service_store.h"

namespace pralo::test {

// The environment of `tandril` in a home folder of its own (its settings,
// data, state and runtime folders inside it; the runtime folder made, 0700)
// on the desktop services of scripts/services, as an X client that shows its
// user interface on the accessibility bus.
inline QProcessEnvironment privateHomeEnvironment(const QString& home) {
    const QDir folder(home);
    folder.mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(folder.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(".config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(".local/share"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), folder.filePath(".local/state"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.filePath("runtime"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    return environment;
}

// Where the lock file of `tandril` with this home folder says its running
// copy's door is (the socket later launches reach it through); empty when
// none runs.
inline QString recordedDoor(const QString& home) {
    QFile lock(home + QStringLiteral("/.local/state/Tandril/tandril.lock"));
    if (!lock.open(QIODevice::ReadOnly)) return {};
    const QByteArray line = lock.readLine();
    return line.endsWith('\n') ? QFile::decodeName(line.chopped(1)) : QString();
}

// The real `tandril` program, signed in and past the onboarding, in a home
// folder of its own on the desktop services of scripts/services. Its log
// (standard error) is collected while the event loop runs.
class TandrilProcess {
public:
    TandrilProcess() {
        QDir().mkpath(home_.filePath(QStringLiteral(".pralo")));
        QFile marker(home_.filePath(QStringLiteral(".pralo/.onboarded")));
        if (marker.open(QIODevice::WriteOnly)) marker.close();

        environment_ = privateHomeEnvironment(home_.path());
        // No network peer is reached unless a test names one.
        environment_.insert(QStringLiteral("PRALO_BACKEND_URL"),
                            QStringLiteral("http://127.0.0.1:9"));
        environment_.remove(QStringLiteral("PRALO_SUPPORT_EMAIL"));
    }

    ~TandrilProcess() {
        stop();
        if (signedIn_) keychainDelete(QStringLiteral("google_refresh_token"));
        setSecretStore(nullptr);
    }

    // The sign-in the program looks for, in the real Secret Service.
    bool signIn() {
        setSecretStore(&secrets_);
        keychainSave(QStringLiteral("google_refresh_token"),
                     QStringLiteral("desktop-test-refresh"));
        signedIn_ = keychainLoadBlocking(QStringLiteral("google_refresh_token")).has_value();
        return signedIn_;
    }

    QProcessEnvironment& environment() { return environment_; }
    // Runs in the child right before the program starts (a lowered limit).
    void setChildSetup(std::function<void()> setup) {
        process_.setChildProcessModifier(std::move(setup));
    }
    // Starts the program (see launch) and waits for its "Ready." line.
    bool start(const QStringList& arguments = {QStringLiteral("--at-login")}) {
        return launch(arguments) && waitForLog(QStringLiteral("[Pralo] Ready.\n"), 20000);
    }

    // Starts the program without waiting for anything more, as a login
    // does (the autostart entry's option) unless `arguments` say otherwise.
    bool launch(const QStringList& arguments = {QStringLiteral("--at-login")}) {
        process_.setProcessEnvironment(environment_);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        // Once, whatever number of launches follow.
        if (!logging_) {
            QObject::connect(&process_, &QProcess::readyReadStandardError, [this] {
                log_ += QString::fromUtf8(process_.readAllStandardError());
            });
            logging_ = true;
        }
        process_.start(QStringLiteral(PRALO_TANDRIL), arguments);
        return process_.waitForStarted(10000);
    }

    // The program's home folder and its data folder.
    QString home() const { return home_.path(); }
    QString dataFolder() const { return home_.filePath(QStringLiteral(".pralo")); }

    // Waits for the program to end by itself; its exit code, or none.
    std::optional<int> waitForExit(int timeoutMs) {
        if (!spinUntil([this] { return process_.state() == QProcess::NotRunning; }, timeoutMs))
            return std::nullopt;
        if (process_.exitStatus() != QProcess::NormalExit) return std::nullopt;
        return process_.exitCode();
    }

    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();  // an orderly quit
        if (!spinUntil([this] { return process_.state() == QProcess::NotRunning; }, 5000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }

    bool waitForLog(const QString& text, int timeoutMs) {
        return spinUntil(
                   [&] { return log_.contains(text) || process_.state() == QProcess::NotRunning; },
                   timeoutMs) &&
               log_.contains(text);
    }

    const QString& log() const { return log_; }
    // Forgets what was logged so far (before the next launch).
    void clearLog() { log_.clear(); }
    qint64 pid() const { return process_.processId(); }
    bool isRunning() const { return process_.state() == QProcess::Running; }

    // X ids of the program's windows that are mapped.
    QStringList visibleWindows() const {
        QString out;
        runTool(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                 QString::number(pid())},
                &out);
        return out.split(u'\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir home_;
    QProcessEnvironment environment_;
    SecretServiceStore secrets_;
    bool signedIn_ = false;
    QProcess process_;
    bool logging_ = false;
    QString log_;
};

// Where an X window is on the screen.
inline QRect windowGeometry(const QString& id) {
    QString out;
    runTool(QStringLiteral("xdotool"),
            {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id}, &out);
    QRect rect;
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
        const QString key = line.section(u'=', 0, 0);
        const int value = line.section(u'=', 1).toInt();
        if (key == u"X") rect.moveLeft(value);
        if (key == u"Y") rect.moveTop(value);
        if (key == u"WIDTH") rect.setWidth(value);
        if (key == u"HEIGHT") rect.setHeight(value);
    }
    return rect;
}

}  // namespace pralo::test
