// Where the active window's title bar is on an X desktop, from what the
// window manager and the window say of its frame: a title bar the manager
// draws above the window, or the header a window draws itself at the top of
// what it draws inside its own shadow.
#include <gtest/gtest.h>

#include "platform/x11/x11_active_window.h"

namespace pralo {
namespace {

TEST(X11TitleBar, IsTheDecorationAboveTheWindowElseItsOwnTop) {
    struct Case {
        const char* name;
        QRect inside;
        std::vector<unsigned long> frame;
        std::vector<unsigned long> shadow;
        QRect expected;
    };
    const Case cases[] = {
        {"the manager's title bar, across its frame",
         QRect(100, 130, 600, 400),
         {1, 1, 22, 1},
         {},
         QRect(99, 108, 602, 22)},
        {"a header bar inside the window's own shadow",
         QRect(100, 100, 652, 452),
         {0, 0, 0, 0},
         {26, 26, 23, 29},
         QRect(126, 123, 600, 48)},
        {"a window with no word of its frame: its top",
         QRect(0, 32, 1280, 768),
         {},
         {},
         QRect(0, 32, 1280, 48)},
        {"a window lower than a header: all of it",
         QRect(10, 10, 300, 30),
         {},
         {},
         QRect(10, 10, 300, 30)},
        {"extents of the wrong length are no extents",
         QRect(0, 0, 800, 600),
         {5, 5, 30},
         {9, 9},
         QRect(0, 0, 800, 48)},
        {"a frame without a top is no title bar above",
         QRect(50, 50, 400, 300),
         {2, 2, 0, 2},
         {},
         QRect(50, 50, 400, 48)},
    };
    for (const Case& c : cases) {
        const QRect bar = X11ActiveWindowReader::titleBarOf(c.inside, c.frame, c.shadow);
        EXPECT_EQ(bar, c.expected) << c.name << ": " << bar.x() << "," << bar.y() << " "
                                   << bar.width() << "x" << bar.height();
    }
}

}  // namespace
}  // namespace pralo
