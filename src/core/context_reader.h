#pragma once

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

#include <QCoro/QCoroTask>
#include <QString>

#include "platform/focus_reader.h"

namespace pralo {

// Which text field a read found: the application, and its window and focused
// element where the window system and the accessibility bus name them.
struct FieldIdentity {
    QString app;
    QString window;
    QString element;
    // Both name one field: the same application (a known one), and the same
    // window and the same element wherever both name them.
    bool sameAs(const FieldIdentity& other) const;
};

// A snapshot of where dictated text will go, taken when a dictation starts.
class ContextReader {
public:
    struct Context {
        QString appName;
        QString appBundleId;
        QString existingText;   // the focused field's last 2000 characters
        QString selectedText;   // replaced by command mode's copied selection
        QString clipboardText;  // the clipboard text's first 2000 characters
        bool hasTextField = false;
        // The focused field is a password field: a dictation is pasted there,
        // but its words are never logged, kept in History or synced.
        bool isPassword = false;
        // The text on each side of the cursor (of the selection), where the
        // focused element tells it; not kept with a recording.
        std::optional<TextAtCursor> atCursor;
        // The active window and the focused element, as named where they
        // are (FieldIdentity); not kept with a recording.
        QString window;
        QString element;
        FieldIdentity field() const { return {appBundleId, window, element}; }
        // When the read began, on the shared time service's monotonic clock:
        // what the program pasted after that is not in this snapshot.
        std::chrono::nanoseconds readAt{0};
    };

    // Characters (grapheme clusters) kept of the field text and the clipboard.
    static constexpr int textLimit = 2000;
    // How long the read waits at most for another application: its window,
    // its focused element, the clipboard it holds. What has not come by then
    // stays empty (a clipboard that did not answer has no text here).
    static constexpr std::chrono::milliseconds kReadDeadline{250};
    // How long the clipboard's text is awaited from the read of every format
    // that began at the press, where that read is under way: an owner that is
    // slow but answers has this long to hand its text over.
    static constexpr std::chrono::milliseconds kPressReadWait{1000};

    // Reads the active application, the focused element and the clipboard
    // through the shared platform readers, each ended by kReadDeadline (the
    // application after the element, the clipboard beside them; its text
    // from the read that began at the press where there is one, within
    // kPressReadWait). Never fails: whatever cannot be read stays empty or
    // false. Main thread.
    static QCoro::Task<Context> read();

    ContextReader() = delete;
};

// The context of one recording, read beside it: the recording starts at
// once and whoever needs the context waits for the read (at most its
// deadline). Command mode's selection copy is a step of its own that joins
// the same context; the context is complete once the read and every such
// step have ended. Main thread.
class ContextCapture : public std::enable_shared_from_this<ContextCapture> {
public:
    static std::shared_ptr<ContextCapture> create();
    // Starts reading (once); the read may end at once, within this call.
    void start();

    // The context: empty until the read ends, then what it found (and what
    // the steps add).
    const std::shared_ptr<ContextReader::Context>& context() const { return context_; }
    bool isRead() const { return read_; }
    bool isComplete() const { return read_ && steps_ == 0; }

    // A step that adds to the context begins and ends.
    void beginStep() { ++steps_; }
    void endStep();

    // `co_await capture->read()` / `co_await capture->complete()`: resume
    // once the read has ended / once the context is complete.
    struct Awaiter {
        ContextCapture* capture;
        bool forRead;
        bool await_ready() const noexcept {
            return forRead ? capture->isRead() : capture->isComplete();
        }
        void await_suspend(std::coroutine_handle<> handle) {
            (forRead ? capture->readWaiters_ : capture->completeWaiters_).push_back(handle);
        }
        void await_resume() const noexcept {}
    };
    Awaiter read() { return Awaiter{this, true}; }
    Awaiter complete() { return Awaiter{this, false}; }

    // Called once, when the read has ended (set it before start()).
    void setOnRead(std::function<void()> onRead) { onRead_ = std::move(onRead); }

private:
    ContextCapture() = default;
    void resume(std::vector<std::coroutine_handle<>>& waiters);

    std::shared_ptr<ContextReader::Context> context_ = std::make_shared<ContextReader::Context>();
    bool started_ = false;
    bool read_ = false;
    int steps_ = 0;
    std::vector<std::coroutine_handle<>> readWaiters_;
    std::vector<std::coroutine_handle<>> completeWaiters_;
    std::function<void()> onRead_;
};

}  // namespace pralo
