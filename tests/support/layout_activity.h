#pragma once

#include <chrono>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace pralo::test {

// Counts what a layout that never settles keeps doing under the watched
// windows: widgets shown or hidden (scroll bars flipping) and layout requests.
class LayoutActivity : public QObject {
public:
    LayoutActivity() { qApp->installEventFilter(this); }
    ~LayoutActivity() override { qApp->removeEventFilter(this); }
    LayoutActivity(const LayoutActivity&) = delete;
    LayoutActivity& operator=(const LayoutActivity&) = delete;

    void watch(QWidget* root) { roots_.append(root); }
    void reset() { showsAndHides = layoutRequests = 0; }

    // Turns the event loop for real time, as the program would stay on screen.
    static void run(std::chrono::milliseconds duration) {
        QEventLoop loop;
        QTimer::singleShot(duration, &loop, &QEventLoop::quit);
        loop.exec();
    }

    // Lets the watched windows settle, then counts over `window`. They have
    // settled once they did nothing for a whole `window` (a slow machine takes
    // longer to lay them out), or at the latest after `settleLimit`: a layout
    // that never settles is then still at it as it is counted.
    void settleThenCount(std::chrono::milliseconds settleLimit, std::chrono::milliseconds window) {
        QElapsedTimer settling;
        settling.start();
        do {
            reset();
            run(window);
        } while ((showsAndHides > 0 || layoutRequests > 0) &&
                 settling.elapsed() < settleLimit.count());
        reset();
        run(window);
    }

    int showsAndHides = 0;
    int layoutRequests = 0;

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::Hide && type != QEvent::LayoutRequest) {
            return false;
        }
        if (!target->isWidgetType() || !watched(static_cast<QWidget*>(target))) return false;
        if (type == QEvent::LayoutRequest) {
            ++layoutRequests;
        } else {
            ++showsAndHides;
        }
        return false;
    }

private:
    bool watched(const QWidget* widget) const {
        for (const QPointer<QWidget>& root : roots_) {
            if (root && (root == widget || root->isAncestorOf(widget))) return true;
        }
        return false;
    }

    QList<QPointer<QWidget>> roots_;
};

}  // namespace pralo::test
