#pragma once

#include <functional>
#include <optional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

namespace pralo::test {

// Runs the test editor (tests/integration/editor) as a separate X client (or,
// after setPlatform("wayland"), a native Wayland one) and follows its report
// lines. While waiting it keeps this process's event loop running, so our own
// X connections and clipboard keep being served.
class EditorProcess {
public:
    ~EditorProcess() { stop(); }

    // Starts the editor and waits until its field has the keyboard focus.
    bool start(const QString& program, const QStringList& arguments,
               QProcessEnvironment environment = QProcessEnvironment::systemEnvironment(),
               int timeoutMs = 15000) {
        return launch(program, arguments, std::move(environment), timeoutMs) &&
               waitUntilFocused(timeoutMs);
    }

    // Starts the editor and waits until its window is up, focused or not (a
    // desktop that keeps new windows from taking the focus from the one in
    // use leaves it to a click).
    bool launch(const QString& program, const QStringList& arguments,
                QProcessEnvironment environment = QProcessEnvironment::systemEnvironment(),
                int timeoutMs = 15000) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform_);
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, arguments);
        if (!process_.waitForStarted(timeoutMs)) return false;
        return waitFor([this] { return !runningOn_.isEmpty(); }, timeoutMs);
    }
    bool waitUntilFocused(int timeoutMs = 15000) {
        return waitFor([this] { return ready_; }, timeoutMs);
    }

    // The Qt platform the editor runs on, "xcb" unless set before start().
    void setPlatform(const QString& platform) { platform_ = platform; }

    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }

    // Spins the event loop until `done` holds or the time is up.
    bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
        QElapsedTimer clock;
        clock.start();
        while (true) {
            pump();
            if (done()) return true;
            if (clock.elapsed() > timeoutMs || process_.state() == QProcess::NotRunning) {
                pump();
                return done();
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }

    bool waitForText(const QString& text, int timeoutMs = 5000) {
        return waitFor([&] { return text_ == text; }, timeoutMs);
    }

    // What the editor reads from the clipboard in `format` (nullopt: absent).
    std::optional<QByteArray> clipboard(const QString& format, int timeoutMs = 5000) {
        clip_.reset();
        process_.write("CLIP " + format.toUtf8() + '\n');
        if (!waitFor([this] { return clip_.has_value(); }, timeoutMs)) return std::nullopt;
        if (*clip_ == "-") return std::nullopt;
        return QByteArray::fromBase64(*clip_);
    }

    // The editor takes the clipboard over with `text` (another application
    // copying).
    bool copy(const QString& text, int timeoutMs = 5000) {
        copied_ = false;
        process_.write("COPY " + text.toUtf8().toBase64() + '\n');
        return waitFor([this] { return copied_; }, timeoutMs);
    }

    // The editor takes the clipboard over with a text, an HTML and a PNG
    // format (handed over late with --slow-formats).
    bool copyRich(const QString& text, const QByteArray& html, const QByteArray& png,
                  int timeoutMs = 5000) {
        copied_ = false;
        process_.write("COPYRICH " + text.toUtf8().toBase64() + ' ' + html.toBase64() + ' ' +
                       png.toBase64() + '\n');
        return waitFor([this] { return copied_; }, timeoutMs);
    }

    // Blocks the editor's event loop for `ms`, like a hung application.
    bool hang(int ms) {
        hanging_ = false;
        process_.write("HANG " + QByteArray::number(ms) + '\n');
        return waitFor([this] { return hanging_; });
    }

    QString text() const { return text_; }
    // The window system the editor says it runs on ("xcb", "wayland").
    QString runningOn() const { return runningOn_; }
    const QStringList& keys() const { return keys_; }
    qint64 pid() const { return process_.processId(); }

private:
    void pump() {
        while (process_.canReadLine()) {
            const QByteArray line = process_.readLine().trimmed();
            if (line == "READY") {
                ready_ = true;
            } else if (line.startsWith("PLATFORM ")) {
                runningOn_ = QString::fromUtf8(line.mid(9));
            } else if (line.startsWith("TEXT ")) {
                text_ = QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
            } else if (line.startsWith("KEY ")) {
                keys_ << QString::fromUtf8(line.mid(4));
            } else if (line.startsWith("CLIP ")) {
                const QList<QByteArray> parts = line.split(' ');
                clip_ = parts.value(2);
            } else if (line == "COPIED") {
                copied_ = true;
            } else if (line == "HANGING") {
                hanging_ = true;
            } else if (line == "TEXT") {
                text_.clear();
            }
        }
    }

    QProcess process_;
    QString platform_ = QStringLiteral("xcb");
    QString runningOn_;
    bool ready_ = false;
    QString text_;
    QStringList keys_;
    std::optional<QByteArray> clip_;
    bool copied_ = false;
    bool hanging_ = false;
};

}  // namespace pralo::test
