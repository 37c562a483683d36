#pragma once

// The web fields people dictate into most, in the browsers Debian packages
// (Chromium, Firefox ESR), on the test's desktop (scripts/services: the X11
// desktop, KDE Plasma's Wayland session, GNOME's).
//
// FieldPage serves a page on loopback with a textarea ("area"), a text input
// ("line"), a rich-text editor as web mail has ("rich": a contenteditable of
// paragraphs with a link) and a password input ("secret"). The page tells the
// test every change as it happens (the fields' values and carets, which one
// has the focus, whether its window has the keyboard, each paste event with
// the text the browser gave it): the test waits for what the page reports,
// never for a guessed time. Commands (focus a field, set its text and caret,
// a script of the test's own) go to the page through a request it keeps
// open, and each is answered by the report that follows it.
//
// BrowserProcess starts a browser on the page with a fresh profile, no first
// run screens, nothing reached beyond loopback, and its accessibility on as
// for a person with a screen reader (Chromium: --force-renderer-accessibility
// with its bridge enabled; Firefox: accessibility forced on). On KDE and
// GNOME both run as native Wayland clients, as they do there by default.
//
//   FieldPage page;
//   BrowserProcess browser;
//   ASSERT_TRUE(browser.start(Browser::Chromium, BrowserDesktop::X11, page, environment));
//   ASSERT_TRUE(page.focus(QStringLiteral("area")));
//   ... dictate ...
//   EXPECT_TRUE(page.waitForValue(QStringLiteral("area"), QStringLiteral("Hello.")));
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace pralo::test {

enum class Browser { Chromium, Firefox };
// "Chromium", "Firefox": for messages and the tests' tables.
QString browserName(Browser browser);

// The desktop of scripts/services the browser shows on.
enum class BrowserDesktop { X11, Kde, Gnome };
QString desktopName(BrowserDesktop desktop);

// The page of fields, served on 127.0.0.1 at a free port while it lives.
class FieldPage {
public:
    FieldPage();
    ~FieldPage();
    FieldPage(const FieldPage&) = delete;
    FieldPage& operator=(const FieldPage&) = delete;

    bool isListening() const;
    QString url() const;
    // The page's title (its browser window's title begins with it).
    QString title() const;

    // A field as the page last reported it. For the rich-text editor the
    // value is its text, one line per paragraph, as the characters stand
    // (a no-break space stays one), and `html` its markup; its caret is not
    // told. For a password input the value is told too: the page is the test's.
    struct Field {
        QString value;
        int selectionStart = -1;
        int selectionEnd = -1;
        QString html;
    };
    std::optional<Field> field(const QString& id) const;
    // Its value; empty before the page has reported.
    QString value(const QString& id) const;
    // The texts the browser handed each paste event into `id`, in order.
    QStringList pastes(const QString& id) const;
    // The field with the focus, as the page last reported; empty while none
    // or while the browser's window does not have the keyboard.
    QString focused() const;
    // Whether the browser's window has the keyboard, as the page last reported.
    bool hasKeyboard() const;
    // How many times the page has loaded (its script started).
    int loads() const;

    // Waits (running the event loop) until `done` holds; false at the time-out.
    bool waitFor(const std::function<bool()>& done, int timeoutMs = 15000) const;
    bool waitForValue(const QString& id, const QString& value, int timeoutMs = 15000) const;
    // Until the page has loaded and is waiting for commands.
    bool waitForLoad(int timeoutMs = 60000) const;

    // Each command is run by the page, which answers it with a report; these
    // return once that report came (false when it did not in time).
    //
    // Moves the focus to field `id`; true once the page reports that field
    // focused with its window holding the keyboard (the desktop gives the
    // window the keyboard: see BrowserProcess::activate).
    bool focus(const QString& id, int timeoutMs = 15000);
    // Sets a textarea's or input's text and puts its caret at `caret`
    // (-1: at the end), focused.
    bool setValue(const QString& id, const QString& value, int caret = -1, int timeoutMs = 15000);
    // Sets the rich-text editor's markup and puts its caret in paragraph
    // `paragraph` (its block children counted from 0), `offset` characters
    // into that paragraph's text (-1: at its end), focused.
    bool setRich(const QString& html, int paragraph, int offset, int timeoutMs = 15000);
    // Runs `script` in the page (for a case these do not cover); the page
    // reports after it.
    bool run(const QString& script, int timeoutMs = 15000);

    // What the page's script has said, for a failure's message.
    QString describe() const;

private:
    bool command(QJsonObject command, int timeoutMs);

    struct State;
    std::shared_ptr<State> state_;
};

// A browser showing a FieldPage on the test's desktop, with a profile of
// its own that goes with it.
class BrowserProcess {
public:
    BrowserProcess() = default;
    ~BrowserProcess();
    BrowserProcess(const BrowserProcess&) = delete;
    BrowserProcess& operator=(const BrowserProcess&) = delete;

    // Starts `browser` on `desktop` with `page` (its environment from `base`
    // as the desktop gives it to a program it starts) and waits until the
    // page has loaded. A browser is slow to start on a busy machine: it
    // may take up to a minute.
    bool start(Browser browser, BrowserDesktop desktop, const FieldPage& page,
               const QProcessEnvironment& base = QProcessEnvironment::systemEnvironment());
    void stop();

    // Gives the browser's window the keyboard, as a click on it would, and
    // waits until the page says so.
    bool activate(const FieldPage& page, int timeoutMs = 15000);

    Browser browser() const { return browser_; }
    BrowserDesktop desktop() const { return desktop_; }
    qint64 pid() const;
    // The browser's window title for `page`.
    QString windowTitle(const FieldPage& page) const;
    // What the browser wrote on its standard output and error.
    QString log() const;

private:
    Browser browser_ = Browser::Chromium;
    BrowserDesktop desktop_ = BrowserDesktop::X11;
    QTemporaryDir profile_;
    QProcess process_;
    QString log_;
};

}  // namespace pralo::test
