#pragma once

struct _XDisplay;

namespace pralo::test {

// Another X client that takes and gives up selections of the default screen
// (names without the screen number, such as "_NET_WM_CM_S"), as a compositing
// manager or a tray does when it starts and ends; and that holds or reads the
// clipboard as another application would. It runs no event loop: whatever it
// is asked, it never answers.
class SelectionHolder {
public:
    SelectionHolder();
    ~SelectionHolder();
    SelectionHolder(const SelectionHolder&) = delete;
    SelectionHolder& operator=(const SelectionHolder&) = delete;

    bool isOpen() const { return display_ != nullptr; }
    void take(const char* name);
    void release(const char* name);
    // Ends the client: its owner window goes away with it.
    void close();

    // Takes the clipboard (CLIPBOARD) and never hands it over, as a frozen or
    // stopped application that holds it.
    void holdClipboard();
    // Asks the clipboard's owner for its text, as a clipboard manager does
    // (the answer goes unread).
    void requestClipboard();
    // The client's window (its requests come from it).
    unsigned long window() const { return window_; }

private:
    unsigned long atom(const char* name);

    _XDisplay* display_;
    unsigned long window_ = 0;
};

}  // namespace pralo::test
