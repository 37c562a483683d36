/*
 * A list view whose rows are painted: the keyboard moves over the rows and over the pressable
 * "parts" inside a row, and accessibility is given for each painted row. Callers supply callbacks
 * through setRowPress, to press a row, and setRowParts, to list a row's part rectangles and press
 * one of them. The keyboard spot is the current index plus part_, which is −1 for the row itself.
 * keyPressEvent moves the spot, and followSpot brings it into view both in the list and in any
 * enclosing scroll page, repaints the ring and announces it. Inside a page, move and resize events
 * from this view and its ancestors re-show the spot once the layout has settled.
 */
#include "ui/meeting_tab/painted_list_view.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollArea>

#include "surfaces/keyboard_focus.h"
#include "ui/home/home_style.h"
#include "ui/meeting_tab/review_support.h"

namespace pralo {

namespace {

// The page that scrolls `widget` into view: the nearest scroll area whose
// content holds it.
QScrollArea* pageOf(const QWidget* widget) {
    // The search stops at the window. It skips scroll areas that hold the widget only outside
    // their content, such as in a scroll bar.
    for (QWidget* parent = widget->parentWidget(); parent && !parent->isWindow();
         parent = parent->parentWidget()) {
        auto* page = qobject_cast<QScrollArea*>(parent);
        if (page && page->widget() && page->widget()->isAncestorOf(widget)) return page;
    }
    return nullptr;
}

}  // namespace

PaintedListView::PaintedListView(QWidget* parent) : QListView(parent) {
    installPaintedRowsAccessibility<PaintedListView>();
    watchKeyboardFocus();
}

PaintedListView::~PaintedListView() {
    dropAccessibleRows();
}

void PaintedListView::setModel(QAbstractItemModel* model) {
    // Every connection from the old model to this view is cut, so the lambdas below stop firing
    // for it.
    if (QAbstractItemModel* previous = this->model()) disconnect(previous, nullptr, this, nullptr);
    QListView::setModel(model);
    // Accessible rows built for the old model no longer match, so they are dropped even when the
    // new model is null.
    dropAccessibleRows();
    if (!model) return;
    // Rows come, go and move with the model: their stand-ins are made afresh.
    auto changed = [this] {
        dropAccessibleRows();
        // The table-change event is built and sent only while assistive technology is active; it
        // tells a screen reader to ask for the rows again.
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
    // The part index is checked against the row's parts as they are now; an invalid row gives no
    // parts, so nothing is pressed.
    if (!partPress_ || part < 0 || part >= rowParts(row).size()) return;
    partPress_(row, part);
    // The keyboard stays on it: what changed is told, not the place again.
    if (hasRow(row)) announcePartSwitched(row, part);
}

QString PaintedListView::rowText(int row) const {
    return hasRow(row) ? model()->index(row, 0).data(Qt::DisplayRole).toString() : QString();
}

void PaintedListView::copyRow(int row) {
    // Text selected with the pointer in the row's open text, else all of it.
    QString text;
    // The open text is a visible label over the row, such as selectableText, whose centre falls on
    // the row. If several labels have a selection, the last one found wins. With no selection and
    // no row text, nothing is copied.
    for (const QLabel* open : viewport()->findChildren<QLabel*>()) {
        if (open->isVisible() && open->hasSelectedText() &&
            indexAt(open->geometry().center()).row() == row) {
            text = open->selectedText();
        }
    }
    if (text.isEmpty()) text = rowText(row);
    if (!text.isEmpty()) copyToPasteboard(text);
}

int PaintedListView::rowAPageAway(int row, bool down) const {
    const int rows = model() ? model()->rowCount() : 0;
    // No current row or an empty list gives row 0.
    if (row < 0 || rows == 0) return 0;
    // What shows of the list: all of its viewport, or less where a page
    // around it scrolls the rest out of view.
    const int shown = viewport()->visibleRegion().boundingRect().height();
    const int page =
        std::max(1, shown > 0 ? std::min(shown, viewport()->height()) : viewport()->height());
    const int from = visualRect(model()->index(row, 0)).top();
    int target = row;
    if (down) {
        // Example: rows 30 pixels tall, a page of 100, starting at row 0 with top 0. Rows 1, 2 and
        // 3 have tops 30, 60 and 90 and are taken; row 4 at 120 stops the walk, giving row 3. A
        // move always covers at least one row and stays within the list.
        while (target + 1 < rows && visualRect(model()->index(target + 1, 0)).top() <= from + page)
            ++target;
        return std::min(rows - 1, std::max(target, row + 1));
    }
    while (target > 0 && visualRect(model()->index(target - 1, 0)).top() >= from - page) --target;
    return std::max(0, std::min(target, row - 1));
}

QRect PaintedListView::spotRect() const {
    const QModelIndex current = currentIndex();
    if (!current.isValid()) return {};
    if (part_ >= 0) {
        const QList<Part> parts = rowParts(current.row());
        // Round a small painted button, with room for the ring.
        if (part_ < parts.size()) return parts[part_].rect.adjusted(-5, -5, 5, 5);
    }
    return visualRect(current);
}

void PaintedListView::followSpot() {
    const QRect area = spotRect();
    if (!area.isEmpty()) {
        scrollTo(currentIndex());
        // The spot is asked for again because scrollTo may have moved it; the list scrolls first,
        // then the enclosing page.
        bringIntoView(viewport(), spotRect());
    }
    // Keeps the spot's place on the page, so keepSpotInView can tell whether a later layout really
    // moved it.
    shownAt_ = spotOnPage();
    viewport()->update();
    announceKeyboardSpot();
}

std::optional<QPoint> PaintedListView::spotOnPage() const {
    const QScrollArea* page = pageOf(this);
    const QRect spot = spotRect();
    if (!page || spot.isEmpty()) return std::nullopt;
    // Given in the coordinates of the page's content, which stay put while the page scrolls.
    return viewport()->mapTo(page->widget(), spot.topLeft());
}

void PaintedListView::watchPlaceOnPage() {
    const QScrollArea* page = pageOf(this);
    if (!page) return;
    // Not the page's content itself: it moves as the page scrolls.
    for (QWidget* widget = this; widget && widget != page->widget();
         widget = widget->parentWidget()) {
        // Every widget from this one up to, but not including, the page's content reports its
        // moves and resizes here.
        widget->installEventFilter(this);
    }
}

bool PaintedListView::eventFilter(QObject* watched, QEvent* event) {
    const bool laidOut = event->type() == QEvent::Move || event->type() == QEvent::Resize;
    // keepQueued_ folds a burst of moves and resizes into a single queued call. That call runs
    // after the current events, once the layout has settled.
    if (laidOut && hasFocus() && !keepQueued_) {
        // Once the whole page has its new layout.
        keepQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                keepQueued_ = false;
                keepSpotInView();
            },
            Qt::QueuedConnection);
    }
    // The event is always passed on; the filter only watches.
    return QListView::eventFilter(watched, event);
}

void PaintedListView::keepSpotInView() {
    // Only while the keyboard is on the list and its ring shows; a spot whose place on the page is
    // unchanged is not scrolled to again.
    if (!hasFocus() || !showsFocusRing(this)) return;
    const std::optional<QPoint> at = spotOnPage();
    if (!at || at == shownAt_) return;
    bringIntoView(viewport(), spotRect());
    shownAt_ = at;
}

void PaintedListView::keyPressEvent(QKeyEvent* event) {
    const RowKey key = rowKeyOf(event);
    const int rows = model() ? model()->rowCount() : 0;
    // Keys that are not row keys, and any key on an empty list, keep the list view's own handling.
    if (key == RowKey::None || rows == 0) {
        QListView::keyPressEvent(event);
        return;
    }
    event->accept();
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    const int parts = row >= 0 ? int(rowParts(row).size()) : 0;
    RowSpot to = {row, part_};
    switch (key) {
        case RowKey::PageUp:
        case RowKey::PageDown:
            // Paging drops from a part back to the row.
            to = {rowAPageAway(row, key == RowKey::PageDown), -1};
            break;
        case RowKey::Enter:
        case RowKey::Space:
            // With no current row the target stays at −1, so the hasRow check below ends the
            // press.
            if (row < 0) break;
            // When a row press is set and the spot is on the row itself, the handler returns at
            // once. When no row press is set, Space on the row does nothing, while Enter copies
            // the row.
            if (part_ < 0 && rowPress_) {
                // It may take the list away (a meeting opens in its place).
                pressRow(row);
                return;
            }
            if (part_ >= 0 && part_ < parts) {
                pressPart(row, part_);
            } else if (key == RowKey::Enter) {
                copyRow(row);
            }
            // The part pressed may be gone (a row's button that opens it).
            to = stepRowSpot({row, part_}, RowKey::None, model()->rowCount(),
                             hasRow(row) ? int(rowParts(row).size()) : 0);
            break;
        case RowKey::Copy:
            if (row >= 0) copyRow(row);
            return;
        default:
            to = stepRowSpot({row, part_}, key, rows, parts);
            break;
    }
    if (!hasRow(to.row)) return;
    // setCurrentIndex calls currentChanged, which resets part_ to −1, so part_ must be set after
    // it.
    if (to.row != row) setCurrentIndex(model()->index(to.row, 0));
    part_ = to.part;
    followSpot();
}

void PaintedListView::focusInEvent(QFocusEvent* event) {
    watchPlaceOnPage();
    // The list is told first, then the row the keyboard comes to, once.
    followSpotOnceFocused(event, [this] { followSpot(); });
    // The keyboard comes to the first row in view, not to one scrolled away.
    if (!currentIndex().isValid() && event->reason() != Qt::MouseFocusReason && model()) {
        const QRect shown = viewport()->visibleRegion().boundingRect();
        for (int row = 0; row < model()->rowCount(); ++row) {
            const QRect rect = visualRect(model()->index(row, 0));
            if (rect.top() >= shown.top() || row + 1 == model()->rowCount()) {
                selectionModel()->setCurrentIndex(model()->index(row, 0),
                                                  QItemSelectionModel::NoUpdate);
                break;
            }
        }
    }
    QListView::focusInEvent(event);
}

void PaintedListView::mousePressEvent(QMouseEvent* event) {
    // pointerPressing_ is true only while the list view handles the press; the rollback restores
    // it afterwards.
    const QScopedValueRollback<bool> pressing(pointerPressing_, true);
    QListView::mousePressEvent(event);
}

bool PaintedListView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // Editing on a change of current row is allowed only during a mouse press, so moving with the
    // keys opens no editor.
    if (trigger == QAbstractItemView::CurrentChanged && !pointerPressing_) return false;
    return QListView::edit(index, trigger, event);
}

void PaintedListView::focusRow(int row) {
    if (!hasRow(row)) return;
    setCurrentIndex(model()->index(row, 0));
    scrollTo(currentIndex());
    setFocus(Qt::OtherFocusReason);
}

void PaintedListView::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    // The ring is drawn only when showsFocusRing is true for this view. With no spot, the ring
    // goes round the whole viewport, and on a part it is drawn against the card colour.
    if (!showsFocusRing(this)) return;
    const QRect spot = spotRect();
    QPainter painter(viewport());
    paintFocusRing(painter, QRectF(spot.isEmpty() ? viewport()->rect() : spot), 6,
                   part_ >= 0 ? HomePalette::bgCard() : HomePalette::bg());
}

void PaintedListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // Past the list view's own, which would tell the row a second time.
    QAbstractItemView::currentChanged(current, previous);
    // Any change of row starts the keyboard on the row itself and not on one of its parts.
    part_ = -1;
    // The row that takes the keyboard is announced, as a focused widget is.
    if (current.isValid() && hasFocus()) announceKeyboardSpot();
}

QWidget* PaintedListView::rowsWidget() const {
    // The rows belong to this view itself; the cast is there only because the accessor is const.
    return const_cast<PaintedListView*>(this);
}

int PaintedListView::accessibleRowCount() const {
    return model() ? model()->rowCount() : 0;
}

QString PaintedListView::accessibleRowText(int row, QAccessible::Text kind) const {
    const QModelIndex index = model()->index(row, 0);
    // The name and the description come from the model's accessibility roles; any other kind of
    // text is empty.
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

QStringList PaintedListView::accessibleRowActions(int) const {
    // Press is offered only when rows can be pressed; set-focus is always offered and goes to
    // focusRow.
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
    // Return is given as the key for pressing, matching Enter in keyPressEvent.
    if (action == QAccessibleActionInterface::pressAction()) return {QStringLiteral("Return")};
    return {};
}

}  // namespace pralo
