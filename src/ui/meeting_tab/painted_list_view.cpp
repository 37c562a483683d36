#include "ui/meeting_tab/painted_list_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>

namespace pralo {

namespace {

bool rowExists(const QPointer<PaintedListView>& view, int row) {
    return view && view->model() && row >= 0 && row < view->model()->rowCount();
}

QRect globalRect(const PaintedListView* view, const QRect& viewportRect) {
    return QRect(view->viewport()->mapToGlobal(viewportRect.topLeft()), viewportRect.size());
}

// A part of a row that can be pressed.
class PartAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PartAccessible(PaintedListView* view, int row, int part)
        : view_(view), row_(row), part_(part) {}

    std::optional<PaintedListView::Part> part() const {
        if (!rowExists(view_, row_)) return std::nullopt;
        const QList<PaintedListView::Part> parts = view_->rowParts(row_);
        if (part_ >= parts.size()) return std::nullopt;
        return parts[part_];
    }
    bool isValid() const override { return part().has_value(); }
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return view_ ? view_->accessibleRow(row_) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        const auto shown = part();
        return t == QAccessible::Name && shown ? shown->name : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const auto shown = part();
        return shown ? globalRect(view_, shown->rect) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State s;
        const auto shown = part();
        if (!shown) {
            s.invalid = true;
            return s;
        }
        if (shown->checked) {
            s.checkable = true;
            s.checked = *shown->checked;
        }
        if (!view_->viewport()->rect().intersects(shown->rect)) s.offscreen = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction() && isValid()) view_->pressPart(row_, part_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<PaintedListView> view_;
    int row_;
    int part_;
};

// One entry of the list.
class RowAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RowAccessible(PaintedListView* view, int row) : view_(view), row_(row) {}
    ~RowAccessible() override {
        for (const QAccessible::Id id : std::as_const(parts_)) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    int row() const { return row_; }
    bool isValid() const override { return rowExists(view_, row_); }
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
    }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        while (parts_.size() <= index) {
            parts_ << QAccessible::registerAccessibleInterface(
                new PartAccessible(view_, row_, int(parts_.size())));
        }
        return QAccessible::accessibleInterface(parts_[index]);
    }
    int childCount() const override { return isValid() ? int(view_->rowParts(row_).size()) : 0; }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const int index =
            int(parts_.indexOf(QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child))));
        return index < childCount() ? index : -1;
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
        const QModelIndex index = view_->model()->index(row_, 0);
        if (t == QAccessible::Name) return index.data(Qt::AccessibleTextRole).toString();
        if (t == QAccessible::Description) {
            return index.data(Qt::AccessibleDescriptionRole).toString();
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        return globalRect(view_, view_->visualRect(view_->model()->index(row_, 0)));
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.focusable = true;
        s.focused = view_->hasFocus() && view_->currentIndex().row() == row_;
        const QRect shown = view_->visualRect(view_->model()->index(row_, 0));
        if (!view_->viewport()->rect().intersects(shown)) s.offscreen = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override {
        if (!isValid()) return {};
        if (view_->pressesRows()) return {pressAction(), setFocusAction()};
        return {setFocusAction()};
    }
    void doAction(const QString& name) override {
        if (!isValid()) return;
        if (name == pressAction()) {
            view_->pressRow(row_);
        } else if (name == setFocusAction()) {
            view_->focusRow(row_);
        }
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        if (name == pressAction()) return {QStringLiteral("Return")};
        return {};
    }

private:
    QPointer<PaintedListView> view_;
    int row_;
    mutable QList<QAccessible::Id> parts_;
};

// The list: its entries are its children.
class ListAccessible : public QAccessibleWidget {
public:
    explicit ListAccessible(PaintedListView* view)
        : QAccessibleWidget(view, QAccessible::List), view_(view) {}

    int childCount() const override {
        return view_ && view_->model() ? view_->model()->rowCount() : 0;
    }
    QAccessibleInterface* child(int index) const override {
        return view_ ? view_->accessibleRow(index) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* row = dynamic_cast<const RowAccessible*>(child);
        return row && row->isValid() && row->parent() == this ? row->row() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        if (!view_) return nullptr;
        const QModelIndex index = view_->indexAt(view_->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? view_->accessibleRow(index.row()) : nullptr;
    }

private:
    QPointer<PaintedListView> view_;
};

QAccessibleInterface* paintedListFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("pralo::PaintedListView")) {
        if (auto* view = qobject_cast<PaintedListView*>(object)) return new ListAccessible(view);
    }
    return nullptr;
}

}  // namespace

PaintedListView::PaintedListView(QWidget* parent) : QListView(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(paintedListFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

PaintedListView::~PaintedListView() {
    dropAccessibleRows();
}

void PaintedListView::setModel(QAbstractItemModel* model) {
    if (QAbstractItemModel* previous = this->model()) disconnect(previous, nullptr, this, nullptr);
    QListView::setModel(model);
    dropAccessibleRows();
    if (!model) return;
    // Rows come, go and move with the model: their stand-ins are made afresh.
    auto changed = [this] {
        dropAccessibleRows();
        if (QAccessible::isActive()) {
            QAccessibleTableModelChangeEvent event(this,
                                                   QAccessibleTableModelChangeEvent::ModelReset);
            QAccessible::updateAccessibility(&event);
        }
    };
    connect(model, &QAbstractItemModel::rowsInserted, this, changed);
    connect(model, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(model, &QAbstractItemModel::rowsMoved, this, changed);
    connect(model, &QAbstractItemModel::modelReset, this, changed);
    connect(model, &QAbstractItemModel::layoutChanged, this, changed);
}

void PaintedListView::setRowPress(std::function<void(int row)> press) {
    rowPress_ = std::move(press);
}

void PaintedListView::setRowParts(std::function<QList<Part>(int row)> parts,
                                  std::function<void(int row, int part)> press) {
    parts_ = std::move(parts);
    partPress_ = std::move(press);
}

void PaintedListView::pressRow(int row) {
    if (rowPress_ && model() && row >= 0 && row < model()->rowCount()) rowPress_(row);
}

QList<PaintedListView::Part> PaintedListView::rowParts(int row) const {
    if (!parts_ || !model() || row < 0 || row >= model()->rowCount()) return {};
    return parts_(row);
}

void PaintedListView::pressPart(int row, int part) {
    if (partPress_ && part >= 0 && part < rowParts(row).size()) partPress_(row, part);
}

void PaintedListView::focusRow(int row) {
    if (!model() || row < 0 || row >= model()->rowCount()) return;
    setCurrentIndex(model()->index(row, 0));
    scrollTo(currentIndex());
    setFocus(Qt::OtherFocusReason);
}

QAccessibleInterface* PaintedListView::accessibleRow(int row) const {
    if (!model() || row < 0 || row >= model()->rowCount()) return nullptr;
    const auto found = accessibleRows_.constFind(row);
    if (found != accessibleRows_.constEnd()) return QAccessible::accessibleInterface(*found);
    auto* iface = new RowAccessible(const_cast<PaintedListView*>(this), row);
    accessibleRows_.insert(row, QAccessible::registerAccessibleInterface(iface));
    return iface;
}

void PaintedListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QListView::currentChanged(current, previous);
    // The row that takes the keyboard is announced, as a focused widget is.
    if (current.isValid() && hasFocus() && QAccessible::isActive()) {
        if (QAccessibleInterface* row = accessibleRow(current.row())) {
            QAccessibleEvent event(row, QAccessible::Focus);
            QAccessible::updateAccessibility(&event);
        }
    }
}

void PaintedListView::dropAccessibleRows() {
    for (const unsigned id : std::as_const(accessibleRows_)) {
        QAccessible::deleteAccessibleInterface(id);
    }
    accessibleRows_.clear();
}

}  // namespace pralo
