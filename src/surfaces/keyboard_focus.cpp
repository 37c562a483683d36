#include "surfaces/keyboard_focus.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPointer>

namespace pralo {

namespace {

// Sees every event before its receiver does: a navigation key press marks the
// time until the events already posted have run, which is after the press
// and whatever focus change it made; any other input ends it at once.
class FocusKeyWatch : public QObject {
public:
    explicit FocusKeyWatch(QObject* parent) : QObject(parent) {}

    bool navigating() const { return navigating_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
                navigating_ = isNavigationKey(static_cast<QKeyEvent*>(event)->key());
                if (navigating_ && !endPending_) {
                    endPending_ = true;
                    QMetaObject::invokeMethod(
                        this,
                        [this] {
                            endPending_ = false;
                            navigating_ = false;
                        },
                        Qt::QueuedConnection);
                }
                break;
            case QEvent::KeyRelease:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::TouchBegin:
            case QEvent::Wheel:
                navigating_ = false;
                break;
            default:
                break;
        }
        return false;
    }

private:
    static bool isNavigationKey(int key) {
        return key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Left ||
               key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
    }

    bool navigating_ = false;
    bool endPending_ = false;
};

QPointer<FocusKeyWatch>& watch() {
    static QPointer<FocusKeyWatch> installed;
    return installed;
}

}  // namespace

void watchKeyboardFocus() {
    QCoreApplication* app = QCoreApplication::instance();
    if (watch() || !app) return;
    watch() = new FocusKeyWatch(app);
    app->installEventFilter(watch());
}

bool focusFromKeyboard(const QFocusEvent* event) {
    const bool tabbed =
        event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    return tabbed && watch() && watch()->navigating();
}

}  // namespace pralo
