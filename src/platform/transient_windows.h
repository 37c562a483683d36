#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QRect>
#include <QtGlobal>

namespace pralo {

// Windows that other programs made the children of one of ours (a desktop's
// question asked over it), followed as the window system reports them.
class TransientWindows {
public:
    // The visible frame of the child; none once no child shows.
    using Changed = std::function<void(std::optional<QRect> frame)>;

    // Reports while it exists.
    class Watch {
    public:
        virtual ~Watch() = default;
    };

    virtual ~TransientWindows() = default;

    // Reports the visible frame of a window that another program made
    // transient for `parent` (a native window id of ours) whenever such a
    // window shows, moves or changes its size, and nothing when none shows
    // any more; at once when one shows already. Reports stop when the watch
    // goes.
    virtual std::unique_ptr<Watch> watch(quint64 parent, Changed changed) = 0;
    // Gives the keyboard to the window transient for `parent` that shows
    // now (the desktop's question, which comes without it where another
    // program's window has it), as a window the user chose gets it.
    virtual void focusChild(quint64 parent) = 0;

    // Null until main() installs one.
    static TransientWindows* shared() { return slot(); }
    static void setShared(TransientWindows* windows) { slot() = windows; }

private:
    static TransientWindows*& slot() {
        static TransientWindows* instance = nullptr;
        return instance;
    }
};

}  // namespace pralo
