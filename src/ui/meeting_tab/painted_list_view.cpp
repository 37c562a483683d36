#include "ui/meeting_tab/painted_list_view.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QPainter>

#include "surfaces/keyboard_focus.h"
#include "ui/home/home_style.h"

namespace pralo {

PaintedListView::PaintedListView(QWidget* parent) : QListView(parent) {
    installPaintedRowsAccessibility<PaintedListView>();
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

bool PaintedListView::hasRow(int row) const {
    return model() && row >= 0 && row < model()->rowCount();
}

void PaintedListView::pressRow(int row) {
    if (rowPress_ && hasRow(row)) rowPress_(row);
}

QList<PaintedListView::Part> PaintedListView::rowParts(int row) const {
    if (!parts_ || !hasRow(row)) return {};
    return parts_(row);
}

void PaintedListView::pressPart(int row, int part) {
    if (partPress_ && part >= 0 && part < rowParts(row).size()) partPress_(row, part);
}

void PaintedListView::focusRow(int row) {
    if (!hasRow(row)) return;
    setCurrentIndex(model()->index(row, 0));
    scrollTo(currentIndex());
    setFocus(Qt::OtherFocusReason);
}

void PaintedListView::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    if (!showsFocusRing(this)) return;
    const QModelIndex current = currentIndex();
    QPainter painter(viewport());
    paintFocusRing(painter, QRectF(current.isValid() ? visualRect(current) : viewport()->rect()), 6,
                   HomePalette::bg());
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

QAbstractScrollArea* PaintedListView::rowsArea() const {
    return const_cast<PaintedListView*>(this);
}

int PaintedListView::accessibleRowCount() const {
    return model() ? model()->rowCount() : 0;
}

QString PaintedListView::accessibleRowText(int row, QAccessible::Text kind) const {
    const QModelIndex index = model()->index(row, 0);
    if (kind == QAccessible::Name) return index.data(Qt::AccessibleTextRole).toString();
    if (kind == QAccessible::Description) {
        return index.data(Qt::AccessibleDescriptionRole).toString();
    }
    return {};
}

QRect PaintedListView::accessibleRowRect(int row) const {
    return visualRect(model()->index(row, 0));
}

int PaintedListView::accessibleRowAt(const QPoint& viewportPos) const {
    const QModelIndex index = indexAt(viewportPos);
    return index.isValid() ? index.row() : -1;
}

void PaintedListView::addAccessibleRowState(int row, QAccessible::State& state) const {
    state.focusable = true;
    state.focused = hasFocus() && currentIndex().row() == row;
}

QStringList PaintedListView::accessibleRowActions(int) const {
    if (pressesRows()) {
        return {QAccessibleActionInterface::pressAction(),
                QAccessibleActionInterface::setFocusAction()};
    }
    return {QAccessibleActionInterface::setFocusAction()};
}

void PaintedListView::doAccessibleRowAction(int row, const QString& action) {
    if (action == QAccessibleActionInterface::pressAction()) {
        pressRow(row);
    } else if (action == QAccessibleActionInterface::setFocusAction()) {
        focusRow(row);
    }
}

QStringList PaintedListView::accessibleRowActionKeys(int, const QString& action) const {
    if (action == QAccessibleActionInterface::pressAction()) return {QStringLiteral("Return")};
    return {};
}

}  // namespace pralo
