// Assistive technologies (screen readers, AT-SPI clients) see the history list
// as a list of entries, each named by its text and described by its metadata
// line, with a "Copy" button and, for a long collapsed text, a "Show more..."
// button before it that can be pressed.
#include <QAccessible>

#include "surfaces/accessible_role.h"
#include "ui/home/history_view.h"

namespace pralo {

QWidget* HistoryListView::rowsWidget() const {
    return const_cast<HistoryListView*>(this);
}

int HistoryListView::accessibleRowCount() const {
    return model_ ? model_->rowCount() : 0;
}

QString HistoryListView::accessibleRowText(int row, QAccessible::Text kind) const {
    const QModelIndex index = model_->index(row);
    if (kind == QAccessible::Name) return index.data(Qt::AccessibleTextRole).toString();
    if (kind == QAccessible::Description) {
        return index.data(Qt::AccessibleDescriptionRole).toString();
    }
    return {};
}

QRect HistoryListView::accessibleRowRect(int row) const {
    return rowGeometry(row).card.toAlignedRect();
}

int HistoryListView::accessibleRowAt(const QPoint& viewportPos) const {
    return rowAt(viewportPos);
}

QList<PaintedRows::Part> HistoryListView::accessibleRowParts(int row) const {
    // "Show more..." (while offered), then "Copy".
    const history::RowGeometry g = rowGeometry(row);
    QList<PaintedRows::Part> parts;
    if (model_->showsMore(row)) {
        parts.append(
            {history::showMoreText(), g.showMore.value_or(QRectF()).toAlignedRect(), std::nullopt});
    }
    parts.append(
        {history::copyLabel(model_->isCopied(row)), g.copyButton.toAlignedRect(), std::nullopt});
    return parts;
}

void HistoryListView::pressAccessiblePart(int row, int part) {
    const qsizetype count = accessibleRowParts(row).size();
    if (part < 0 || part >= count) return;
    if (part == count - 1) {
        copyRow(row);
    } else {
        expand(row);
    }
}

void HistoryListView::addAccessibleRowState(int row, QAccessible::State& state) const {
    // A text longer than its preview opens and closes; a short one shows
    // whole either way.
    if (model_->hasMoreText(row)) setExpansionState(state, model_->isExpanded(row));
    state.selectableText = true;
}

}  // namespace pralo
