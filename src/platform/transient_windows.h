#pragma once

#include <optional>

#include <QRect>
#include <QtGlobal>

namespace pralo {

// Windows that other programs made the children of one of ours (a desktop's
// question asked over it): where such a child shows on the screen.
class TransientWindows {
public:
    virtual ~TransientWindows() = default;

    // The visible frame of a window that another program made transient for
    // `parent` (a native window id of ours); none while there is none.
    virtual std::optional<QRect> childOf(quint64 parent) const = 0;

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
