#pragma once

#include <utility>

#include <QList>
#include <QPointer>
#include <QWidget>

namespace pralo {

// Views replaced inside a container: taken out at once, deleted once the event
// that replaced them (often a click inside them) has finished. They hold
// references to what the container owns, so the container deletes any still
// waiting when it goes itself, before its own members.
class RetiredWidgets {
public:
    RetiredWidgets() = default;
    RetiredWidgets(const RetiredWidgets&) = delete;
    RetiredWidgets& operator=(const RetiredWidgets&) = delete;
    ~RetiredWidgets() { deleteAll(); }

    // The caller has taken `widget` out of its layout.
    void retire(QWidget* widget) {
        if (!widget) return;
        widget->hide();
        widget->setParent(nullptr);
        widget->deleteLater();
        waiting_.removeAll(nullptr);
        waiting_.append(widget);
    }

    void deleteAll() {
        const QList<QPointer<QWidget>> waiting = std::exchange(waiting_, {});
        for (const QPointer<QWidget>& widget : waiting) delete widget.data();
    }

private:
    QList<QPointer<QWidget>> waiting_;
};

}  // namespace pralo
