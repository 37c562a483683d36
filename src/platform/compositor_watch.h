#pragma once

#include <functional>

#include <QtGlobal>

namespace pralo {

// Whether a compositing manager runs on the desktop, followed as managers come
// and go. Without one, the translucent parts of a window show black, so rounded
// windows cut themselves to their outline instead. Observers run on the main
// thread after every change.
class CompositorWatch {
public:
    using ObserverId = quint64;

    virtual ~CompositorWatch() = default;

    virtual bool isCompositing() const = 0;
    virtual ObserverId addObserver(std::function<void()> changed) = 0;
    // Unknown ids are ignored.
    virtual void removeObserver(ObserverId id) = 0;

    // The watch the application uses; null until main() installs one (the
    // desktop is then taken to composite, as every Wayland desktop does).
    static CompositorWatch* shared() { return slot(); }
    static void setShared(CompositorWatch* watch) { slot() = watch; }

private:
    static CompositorWatch*& slot() {
        static CompositorWatch* instance = nullptr;
        return instance;
    }
};

}  // namespace pralo
