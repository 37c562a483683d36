#include "ui/home/history_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>

#include "ui/home/history_view.h"

namespace pralo {

namespace {

bool rowExists(const QPointer<HistoryListView>& view, int row) {
    return view && view->historyModel() && row >= 0 && row < view->historyModel()->rowCount();
}

QRect globalRect(const HistoryListView* view, const QRectF& viewportRect) {
    const QRect area = viewportRect.toAlignedRect();
    return QRect(view->viewport()->mapToGlobal(area.topLeft()), area.size());
}

// A pressable part of a row.
class HistoryButtonAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    enum class Kind { Copy, ShowMore };
    HistoryButtonAccessible(HistoryListView* view, int row, Kind kind)
        : view_(view), row_(row), kind_(kind) {}

    bool isValid() const override {
        return rowExists(view_, row_) &&
               (kind_ == Kind::Copy || view_->historyModel()->showsMore(row_));
    }
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return view_ ? view_->accessibleRow(row_) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid()) return {};
        if (kind_ == Kind::ShowMore) return history::showMoreText();
        return history::copyLabel(view_->historyModel()->isCopied(row_));
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const history::RowGeometry g = view_->rowGeometry(row_);
        return globalRect(view_,
                          kind_ == Kind::Copy ? g.copyButton : g.showMore.value_or(QRectF()));
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.focusable = false;
        if (!isValid()) s.invalid = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name != pressAction() || !isValid()) return;
        if (kind_ == Kind::Copy) {
            view_->copyRow(row_);
        } else {
            view_->expand(row_);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<HistoryListView> view_;
    int row_;
    Kind kind_;
};

// One entry of the list.
class HistoryRowAccessible : public QAccessibleInterface {
public:
    HistoryRowAccessible(HistoryListView* view, int row)
        : view_(view),
          row_(row),
          copy_(QAccessible::registerAccessibleInterface(
              new HistoryButtonAccessible(view, row, HistoryButtonAccessible::Kind::Copy))),
          showMore_(QAccessible::registerAccessibleInterface(
              new HistoryButtonAccessible(view, row, HistoryButtonAccessible::Kind::ShowMore))) {}
    ~HistoryRowAccessible() override {
        QAccessible::deleteAccessibleInterface(copy_);
        QAccessible::deleteAccessibleInterface(showMore_);
    }

    int row() const { return row_; }
    bool isValid() const override { return rowExists(view_, row_); }
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
    }
    // "Show more..." (while offered), then "Copy".
    QList<QAccessible::Id> children() const {
        if (!isValid()) return {};
        if (view_->historyModel()->showsMore(row_)) return {showMore_, copy_};
        return {copy_};
    }
    QAccessibleInterface* child(int index) const override {
        const QList<QAccessible::Id> ids = children();
        return index >= 0 && index < ids.size() ? QAccessible::accessibleInterface(ids[index])
                                                : nullptr;
    }
    int childCount() const override { return static_cast<int>(children().size()); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return static_cast<int>(
            children().indexOf(QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child))));
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface* c = child(i);
            if (c && c->rect().contains(x, y)) return c;
        }
        return nullptr;
    }
    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        const QModelIndex index = view_->historyModel()->index(row_);
        if (t == QAccessible::Name) return index.data(Qt::AccessibleTextRole).toString();
        if (t == QAccessible::Description) {
            return index.data(Qt::AccessibleDescriptionRole).toString();
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        return globalRect(view_, view_->rowGeometry(row_).card);
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.expandable =
            view_->historyModel()->showsMore(row_) || view_->historyModel()->isExpanded(row_);
        s.expanded = view_->historyModel()->isExpanded(row_);
        s.selectableText = true;
        const QRect shown = view_->viewport()->rect();
        if (!shown.intersects(view_->rowGeometry(row_).card.toAlignedRect())) s.offscreen = true;
        return s;
    }

private:
    QPointer<HistoryListView> view_;
    int row_;
    QAccessible::Id copy_;
    QAccessible::Id showMore_;
};

// The list itself: its entries are its children.
class HistoryListAccessible : public QAccessibleWidget {
public:
    explicit HistoryListAccessible(HistoryListView* view)
        : QAccessibleWidget(view, QAccessible::List), view_(view) {}

    int childCount() const override {
        return view_ && view_->historyModel() ? view_->historyModel()->rowCount() : 0;
    }
    QAccessibleInterface* child(int index) const override {
        return view_ ? view_->accessibleRow(index) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* row = dynamic_cast<const HistoryRowAccessible*>(child);
        return row && row->isValid() ? row->row() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        if (!view_) return nullptr;
        const int row = view_->rowAt(view_->viewport()->mapFromGlobal(QPoint(x, y)));
        return row >= 0 ? view_->accessibleRow(row) : nullptr;
    }

private:
    QPointer<HistoryListView> view_;
};

QAccessibleInterface* historyFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("pralo::HistoryListView")) {
        if (auto* view = qobject_cast<HistoryListView*>(object)) {
            return new HistoryListAccessible(view);
        }
    }
    return nullptr;
}

}  // namespace

void installHistoryAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(historyFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

QAccessibleInterface* makeHistoryRowAccessible(HistoryListView* view, int row) {
    return new HistoryRowAccessible(view, row);
}

}  // namespace pralo
