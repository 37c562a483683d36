#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

#include <QCoro/QCoroTask>
#include <QRect>
#include <QString>

namespace pralo {

// The application whose window is active.
struct ActiveApplication {
    QString name;  // user-visible name; may be empty
    QString id;    // desktop-file id (without ".desktop") when known, else the
                   // window class lower-cased; may be empty
    qint64 pid = 0;  // the process of its active window; 0 when unknown
    // The active window as the window system names it (an X11 window's id;
    // on KWin its process); may be empty.
    QString window = {};
};

// How tall a title bar a window draws itself is at most (a header bar with
// its buttons).
inline constexpr int kOwnTitleBarHeight = 48;

// The title bar of a window whose frame (its decoration included, any shadow
// left out) lies at `frame` on the screen: the window manager's decoration
// across its top where that is `decorationTop` high, else the header the
// window draws itself at its top.
inline QRect titleBarOf(const QRect& frame, int decorationTop) {
    const int height = decorationTop > 0 ? decorationTop : kOwnTitleBarHeight;
    return QRect(frame.left(), frame.top(), frame.width(),
                 std::clamp(height, 0, std::max(0, frame.height())));
}

// Role of the focused element, reduced to what the dictation needs.
enum class FocusedRole {
    TextField,  // single-line entry (password fields included)
    TextArea,   // multi-line text
    ComboBox,   // editable or not
    Other,      // anything else (button, list, canvas, ...)
};

// The text on each side of the cursor (of the selection, where text is
// selected): at most `kLimit` characters each way, `before` empty at the
// text's start and `after` at its end.
struct TextAtCursor {
    static constexpr int kLimit = 16;
    QString before;
    QString after;
    bool operator==(const TextAtCursor&) const = default;
};

// What the accessibility layer says about the element with keyboard focus.
// Each optional is absent when the read failed or the element does not offer it.
struct FocusedElement {
    // The element's text when it exposes text. Very long texts may be cut at
    // the start by the backend; the end is always complete.
    std::optional<QString> value;
    std::optional<FocusedRole> role;
    // The selected text (may be empty when nothing is selected).
    std::optional<QString> selectedText;
    // A password field: `value` and `selectedText` are never read for it.
    bool isPassword = false;
    // Where the element says where its cursor is; never for a password field
    // or a terminal (whose cursor is the shell's, not the text's).
    std::optional<TextAtCursor> atCursor;
    // The application that holds the element, as the accessibility layer
    // names it (its toolkit's name for itself), and its process (0 when
    // unknown): the element's text counts only where that application's
    // window is the active one.
    QString application;
    qint64 pid = 0;
    // Which element it is, as the accessibility bus names it (its
    // application's bus name and its path); empty where it names none.
    QString where = {};
};

// The active application's name and id.
class ActiveApplicationReader {
public:
    virtual ~ActiveApplicationReader() = default;
    // What is known now, without waiting on another application (a reader
    // that must ask keeps what its latest read or event told); nullopt when
    // no application window is active.
    virtual std::optional<ActiveApplication> activeApplication() = 0;
    // A fresh read, asynchronous and ended by `deadline` (nullopt when it did
    // not come in time). By default what is known now.
    virtual QCoro::Task<std::optional<ActiveApplication>> readActiveApplication(
        std::chrono::milliseconds deadline) {
        (void)deadline;
        co_return activeApplication();
    }
    // The title bar of the active window on the screen, as the latest read
    // or event told; nothing where the window system does not say where
    // windows are.
    virtual std::optional<QRect> activeTitleBar() { return std::nullopt; }
    // Whether the window the latest read found still answers the window
    // system (a frozen or stopped application does not), asked without
    // waiting and told by `deadline`; nothing where the window system cannot
    // ask it.
    virtual QCoro::Task<std::optional<bool>> activeApplicationResponds(
        std::chrono::milliseconds deadline) {
        (void)deadline;
        co_return std::nullopt;
    }

    static ActiveApplicationReader* shared() { return slot(); }
    static void setShared(ActiveApplicationReader* reader) { slot() = reader; }

private:
    static ActiveApplicationReader*& slot() {
        static ActiveApplicationReader* instance = nullptr;
        return instance;
    }
};

// The element with keyboard focus in any application. Its application is
// asked asynchronously, so a busy or hung one cannot freeze the caller.
class FocusedElementReader {
public:
    virtual ~FocusedElementReader() = default;
    // Ends by `deadline`. What the application answered in time is kept (a
    // role read in time stays when the text is late); nullopt when no element
    // has focus or nothing about it came in time.
    virtual QCoro::Task<std::optional<FocusedElement>> readFocusedElement(
        std::chrono::milliseconds deadline) = 0;

    static FocusedElementReader* shared() { return slot(); }
    static void setShared(FocusedElementReader* reader) { slot() = reader; }

private:
    static FocusedElementReader*& slot() {
        static FocusedElementReader* instance = nullptr;
        return instance;
    }
};

}  // namespace pralo
