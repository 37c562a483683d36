// A small text editor that integration tests and benchmarks start as a
// separate process: it shows one focused text field and reports on standard
// output what happens to it, one line per event:
//   PLATFORM <name>           the window system it runs on (Qt's platform name)
//   READY                     the field is shown and has focus
//   TEXT <base64 utf-8>       the field's whole text, after every change
//   KEY <modifiers>+<key>     a key press that reached the field
//   CLIP <format> <base64>    answer to the "CLIP <format>" command on stdin
//   COPIED                    answer to "COPY <base64>": the text is now on the
//                             clipboard, owned by the editor (and to "COPYRICH
//                             <text> <html> <png>", each base64: the three
//                             formats at once)
// The command "HANG <ms>" blocks the editor's event loop that long, like a
// hung application.
//
// It runs on X11 (QT_QPA_PLATFORM=xcb) or as a native Wayland window
// (QT_QPA_PLATFORM=wayland); either way CLIP reads the clipboard of its own
// window system.
//
// Options: --text T, --select FROM TO, --password (a password line edit),
// --terminal (pastes on Ctrl+Shift+V only, like a terminal emulator),
// --read-only (a field that takes the keys but no text), --title T,
// --slow-formats MS (what it copies, it hands over MS late, format by
// format, its event loop blocked meanwhile, as a busy application does).
#include <QApplication>
#include <QClipboard>
#include <QCommandLineParser>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>
#include <cstdio>

#include "clipboard_reader.h"

namespace {

void say(const QByteArray& line) {
    std::fwrite(line.constData(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray keyName(const QKeyEvent* event) {
    QByteArray mods;
    if (event->modifiers() & Qt::ControlModifier) mods += "Ctrl+";
    if (event->modifiers() & Qt::ShiftModifier) mods += "Shift+";
    if (event->modifiers() & Qt::AltModifier) mods += "Alt+";
    if (event->modifiers() & Qt::MetaModifier) mods += "Meta+";
    return mods + QKeySequence(event->key()).toString().toUtf8();
}

// Clipboard content that takes `delayMs` to hand each format over.
class SlowContent : public QMimeData {
public:
    explicit SlowContent(int delayMs) : delayMs_(delayMs) {}

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType preferredType) const override {
        ::usleep(static_cast<useconds_t>(delayMs_) * 1000);
        return QMimeData::retrieveData(mimeType, preferredType);
    }

private:
    int delayMs_;
};

class KeyReporter : public QObject {
public:
    bool terminal = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Control || key->key() == Qt::Key_Shift ||
            key->key() == Qt::Key_Alt || key->key() == Qt::Key_Meta) {
            return false;
        }
        say("KEY " + keyName(key));
        if (!terminal || key->key() != Qt::Key_V) return false;
        // A terminal pastes on Ctrl+Shift+V; Ctrl+V alone sends a control
        // character to the shell, which inserts nothing here.
        const auto mods = key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
        if (mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
            if (auto* edit = qobject_cast<QPlainTextEdit*>(watched)) {
                edit->insertPlainText(QGuiApplication::clipboard()->text());
            }
        }
        return mods & Qt::ControlModifier;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"text", "initial text", "text"},
                       {"select", "selection start,end", "range"},
                       {"title", "window title", "title"},
                       {"password", "password field"},
                       {"read-only", "a field that takes no text"},
                       {"slow-formats", "hands each copied format over late", "ms"},
                       {"terminal", "paste like a terminal"}});
    parser.process(app);

    say("PLATFORM " + QGuiApplication::platformName().toUtf8());
    KeyReporter reporter;
    reporter.terminal = parser.isSet("terminal");
    QWidget* field = nullptr;
    if (parser.isSet("password")) {
        auto* edit = new QLineEdit;
        edit->setEchoMode(QLineEdit::Password);
        edit->setText(parser.value("text"));
        QObject::connect(edit, &QLineEdit::textChanged,
                         [](const QString& text) { say("TEXT " + text.toUtf8().toBase64()); });
        field = edit;
    } else {
        auto* edit = new QPlainTextEdit;
        edit->setPlainText(parser.value("text"));
        edit->moveCursor(QTextCursor::End);
        edit->setReadOnly(parser.isSet("read-only"));
        if (parser.isSet("select")) {
            const QStringList range = parser.value("select").split(',');
            QTextCursor cursor = edit->textCursor();
            cursor.setPosition(range.value(0).toInt());
            cursor.setPosition(range.value(1).toInt(), QTextCursor::KeepAnchor);
            edit->setTextCursor(cursor);
        }
        QObject::connect(edit, &QPlainTextEdit::textChanged,
                         [edit] { say("TEXT " + edit->toPlainText().toUtf8().toBase64()); });
        field = edit;
    }
    field->installEventFilter(&reporter);
    field->setWindowTitle(parser.value("title").isEmpty() ? QStringLiteral("Pralo test editor")
                                                          : parser.value("title"));
    field->resize(480, 320);
    field->show();
    field->activateWindow();
    field->setFocus();

    const int slowFormats = parser.value("slow-formats").toInt();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;  // a command line not yet whole
    QObject::connect(&input, &QSocketNotifier::activated, [&input, &pending, slowFormats] {
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (n <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, n);
        const qsizetype end = pending.lastIndexOf('\n');
        if (end < 0) return;
        const QByteArray whole = pending.left(end);
        pending.remove(0, end + 1);
        for (const QByteArray& line : whole.split('\n')) {
            if (line.startsWith("COPYRICH ")) {
                const QList<QByteArray> parts = line.trimmed().split(' ');
                auto* content = new SlowContent(slowFormats);
                content->setData(QStringLiteral("text/plain"),
                                 QByteArray::fromBase64(parts.value(1)));
                content->setData(QStringLiteral("text/html"),
                                 QByteArray::fromBase64(parts.value(2)));
                content->setData(QStringLiteral("image/png"),
                                 QByteArray::fromBase64(parts.value(3)));
                QGuiApplication::clipboard()->setMimeData(content);
                say("COPIED");
                continue;
            }
            if (line.startsWith("COPY ")) {
                QGuiApplication::clipboard()->setText(
                    QString::fromUtf8(QByteArray::fromBase64(line.mid(5).trimmed())));
                say("COPIED");
                continue;
            }
            if (line.startsWith("HANG ")) {
                say("HANGING");
                ::usleep(static_cast<useconds_t>(line.mid(5).trimmed().toInt()) * 1000);
                continue;
            }
            if (!line.startsWith("CLIP ")) continue;
            const QByteArray format = line.mid(5).trimmed();
            input.setEnabled(false);  // the next command waits for this answer
            const std::optional<QByteArray> bytes = readClipboard(format);
            input.setEnabled(true);
            say("CLIP " + format + ' ' + (bytes ? bytes->toBase64() : QByteArray("-")));
        }
    });

    // Ready once the window really has the keyboard focus.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (field->window()->isActiveWindow() && field->hasFocus()) {
            poll.stop();
            say("READY");
        } else {
            field->activateWindow();
        }
    });
    poll.start(20);
    return app.exec();
}
