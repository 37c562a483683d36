#pragma once

struct _XDisplay;

namespace pralo::test {

// Another X client that takes and gives up selections of the default screen
// (names without the screen number, such as "_NET_WM_CM_S"), as a compositing
// manager or a tray does when it starts and ends.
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

private:
    unsigned long atom(const char* name);

    _XDisplay* display_;
    unsigned long window_ = 0;
};

}  // namespace pralo::test
