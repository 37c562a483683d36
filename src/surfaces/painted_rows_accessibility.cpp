#include "surfaces/painted_rows_accessibility.h"

#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QPointer>

namespace pralo {

namespace {

// The rows of a widget that still exists; they go with it.
class RowsRef {
public:
    explicit RowsRef(PaintedRows* rows) : widget_(rows->rowsWidget()), rows_(rows) {}
    PaintedRows* get() const { return widget_ ? rows_ : nullptr; }
    bool hasRow(int row) const { return widget_ && row >= 0 && row < rows_->accessibleRowCount(); }
    // Only the top-left corner moves into screen coordinates and the size stays: a 200×30 row at
    // (0, 60) in a viewport whose origin is at (400, 300) on screen becomes 200×30 at (400, 360).
    QRect global(const QRect& viewportRect) const {
        if (!widget_) return {};
        return QRect(rows_->rowsViewport()->mapToGlobal(viewportRect.topLeft()),
                     viewportRect.size());
    }
    bool offscreen(const QRect& viewportRect) const {
        // A rect outside the viewport's visible region, for instance scrolled away, reads as
        // offscreen.
        return !widget_ || !rows_->rowsViewport()->visibleRegion().intersects(viewportRect);
    }
    // Whether the keyboard is on this row (part -1) or this part of it.
    bool keyboardOn(int row, int part) const {
        // Needs both the widget's focus and an equal spot; part -1 matches the row itself.
        return widget_ && widget_->hasFocus() && rows_->keyboardSpot() == RowSpot{row, part};
    }
    QWidget* widget() const { return widget_; }

private:
    QPointer<QWidget> widget_;
    PaintedRows* rows_;
};

// A part of a row that can be pressed.
class PartAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PartAccessible(PaintedRows* rows, int row, int part) : rows_(rows), row_(row), part_(part) {}

    std::optional<PaintedRows::Part> part() const {
        if (!rows_.hasRow(row_)) return std::nullopt;
        const QList<PaintedRows::Part> parts = rows_.get()->accessibleRowParts(row_);
        if (part_ >= parts.size()) return std::nullopt;
        return parts[part_];
    }
    bool isValid() const override { return part().has_value(); }
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return rows_.get() ? rows_.get()->accessibleRow(row_) : nullptr;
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
        return shown ? rows_.global(shown->rect) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    // An invalid part reports only invalid; checkable and checked are set only for a part that
    // carries a checked value.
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
        if (rows_.offscreen(shown->rect)) s.offscreen = true;
        s.focusable = true;
        s.focused = rows_.keyboardOn(row_, part_);
        return s;
    }
    // Only the action interface is offered; every other cast gives null.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction() && isValid()) rows_.get()->pressAccessiblePart(row_, part_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    RowsRef rows_;
    int row_;
    int part_;
};

// One entry of the list; its parts are its children.
class RowAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RowAccessible(PaintedRows* rows, int row) : rows_(rows), row_(row) {}
    ~RowAccessible() override {
        for (const QAccessible::Id id : std::as_const(parts_)) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    int row() const { return row_; }
    bool isValid() const override { return rows_.hasRow(row_); }
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return rows_.widget() ? QAccessible::queryAccessibleInterface(rows_.widget()) : nullptr;
    }
    // Parts are registered lazily up to the requested index: child(2) on a fresh row registers
    // parts 0, 1 and 2, and later calls reuse them. Their ids stay in the mutable parts_ even if
    // the row later has fewer parts.
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        while (parts_.size() <= index) {
            parts_ << QAccessible::registerAccessibleInterface(
                new PartAccessible(rows_.get(), row_, int(parts_.size())));
        }
        return QAccessible::accessibleInterface(parts_[index]);
    }
    int childCount() const override {
        return isValid() ? int(rows_.get()->accessibleRowParts(row_).size()) : 0;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // A child never registered here gives -1 from indexOf; one registered earlier whose index
        // is now past the count is refused too.
        const int index =
            int(parts_.indexOf(QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child))));
        return index < childCount() ? index : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // x and y are screen coordinates, as are the parts' rects; the first part containing the
        // point wins.
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface* c = child(i);
            if (c && c->rect().contains(x, y)) return c;
        }
        return nullptr;
    }
    QString text(QAccessible::Text t) const override {
        return isValid() ? rows_.get()->accessibleRowText(row_, t) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        return isValid() ? rows_.global(rows_.get()->accessibleRowRect(row_)) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        // The subclass adds its own flags first; focusable and focused are set after them and
        // override whatever it set for those two.
        rows_.get()->addAccessibleRowState(row_, s);
        if (rows_.offscreen(rows_.get()->accessibleRowRect(row_))) s.offscreen = true;
        s.focusable = true;
        s.focused = rows_.keyboardOn(row_, -1);
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override {
        return isValid() ? rows_.get()->accessibleRowActions(row_) : QStringList();
    }
    void doAction(const QString& name) override {
        // Only an action the row offers right now is passed on.
        if (isValid() && actionNames().contains(name)) {
            rows_.get()->doAccessibleRowAction(row_, name);
        }
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        return isValid() ? rows_.get()->accessibleRowActionKeys(row_, name) : QStringList();
    }

private:
    RowsRef rows_;
    int row_;
    mutable QList<QAccessible::Id> parts_;
};

// The list: its entries are its children.
class ListAccessible : public QAccessibleWidget {
public:
    explicit ListAccessible(PaintedRows* rows)
        : QAccessibleWidget(rows->rowsWidget(), QAccessible::List), rows_(rows) {}

    int childCount() const override { return rows_.get() ? rows_.get()->accessibleRowCount() : 0; }
    QAccessibleInterface* child(int index) const override {
        return rows_.get() ? rows_.get()->accessibleRow(index) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* row = dynamic_cast<const RowAccessible*>(child);
        return row && row->isValid() && row->parent() == this ? row->row() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        if (!rows_.get()) return nullptr;
        const int row =
            rows_.get()->accessibleRowAt(rows_.get()->rowsViewport()->mapFromGlobal(QPoint(x, y)));
        return row >= 0 ? rows_.get()->accessibleRow(row) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        // No row is focused while the widget lacks the focus; otherwise the keyboard's row, or its
        // part, is.
        if (!rows_.get() || !widget()->hasFocus()) return nullptr;
        return rows_.get()->accessibleSpot(rows_.get()->keyboardSpot());
    }

private:
    RowsRef rows_;
};

}  // namespace

PaintedRows::~PaintedRows() {
    dropAccessibleRows();
}

// The defaults: no extra row state, no row actions and no keys.
void PaintedRows::addAccessibleRowState(int, QAccessible::State&) const {}

QStringList PaintedRows::accessibleRowActions(int) const {
    return {};
}

void PaintedRows::doAccessibleRowAction(int, const QString&) {}

QStringList PaintedRows::accessibleRowActionKeys(int, const QString&) const {
    return {};
}

QWidget* PaintedRows::rowsViewport() const {
    QWidget* widget = rowsWidget();
    // For a scroll area the rows are painted in its viewport, so every row and part rect is in the
    // viewport's coordinates.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) return area->viewport();
    return widget;
}

QAccessibleInterface* PaintedRows::accessibleSpot(RowSpot spot) const {
    QAccessibleInterface* row = accessibleRow(spot.row);
    // A negative part means the row itself; a part index past the row's parts gives null.
    if (!row || spot.part < 0) return row;
    return spot.part < row->childCount() ? row->child(spot.part) : nullptr;
}

void PaintedRows::announceKeyboardSpot() const {
    const QWidget* widget = rowsWidget();
    // Silent without a widget, without the focus, while the focus is still arriving
    // (followSpotOnceFocused announces later), or with no assistive technology listening.
    if (!widget || !widget->hasFocus() || arriving_ || !QAccessible::isActive()) return;
    const RowSpot spot = keyboardSpot();
    // One move, one word: the place said already is not said again.
    if (told_ == spot) return;
    // The row or part the keyboard left says it has the focus no more.
    if (QAccessibleInterface* left = accessibleSpot(told_)) {
        // The change names the focused flag; the old place's state() now reads it false, because
        // keyboardOn no longer matches.
        QAccessible::State changed;
        changed.focused = true;
        QAccessibleStateChangeEvent event(left, changed);
        QAccessible::updateAccessibility(&event);
    }
    told_ = spot;
    if (QAccessibleInterface* focused = accessibleSpot(spot)) {
        QAccessibleEvent event(focused, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

void PaintedRows::announcePartSwitched(int row, int part) const {
    if (!QAccessible::isActive()) return;
    const QList<Part> parts = accessibleRowParts(row);
    // Only a part with a checked value switches; an index out of range or a plain button says
    // nothing.
    if (part < 0 || part >= parts.size() || !parts[part].checked) return;
    if (QAccessibleInterface* switched = accessibleSpot({row, part})) {
        QAccessible::State changed;
        changed.checked = true;
        // Only the checked flag is named; the listener reads the new value from the part's
        // state().
        QAccessibleStateChangeEvent event(switched, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void PaintedRows::followSpotOnceFocused(const QFocusEvent* event,
                                        std::function<void()> follow) const {
    // Come back, the row is new to the listener again.
    told_ = {};
    // A click gets no deferred announcement and leaves arriving_ false, so the next
    // announceKeyboardSpot speaks at once.
    if (event->reason() == Qt::MouseFocusReason) return;
    // The toolkit tells the list's own focus after this event: the row,
    // set on the way in, is told after it, once.
    arriving_ = true;
    QPointer<QWidget> widget(rowsWidget());
    // Queued with the widget as context, it runs after the current focus event has been handled,
    // so the list's focus is told before the row; if the widget is destroyed first, Qt drops the
    // call.
    QMetaObject::invokeMethod(
        widget,
        [this, widget, follow = std::move(follow)] {
            // arriving_ is cleared before follow runs, so the announcement made inside follow is
            // not silenced.
            arriving_ = false;
            if (widget && widget->hasFocus()) follow();
        },
        Qt::QueuedConnection);
}

QAccessibleInterface* PaintedRows::accessibleRow(int row) const {
    if (row < 0 || row >= accessibleRowCount()) return nullptr;
    const auto found = accessibleRows_.constFind(row);
    if (found != accessibleRows_.constEnd()) return QAccessible::accessibleInterface(*found);
    auto* iface = new RowAccessible(const_cast<PaintedRows*>(this), row);
    accessibleRows_.insert(row, QAccessible::registerAccessibleInterface(iface));
    return iface;
}

void PaintedRows::dropAccessibleRows() {
    for (const QAccessible::Id id : std::as_const(accessibleRows_)) {
        QAccessible::deleteAccessibleInterface(id);
    }
    accessibleRows_.clear();
    // The last told spot is forgotten, since its index may now name a different row; the next
    // announcement is made afresh.
    told_ = {};
}

QAccessibleInterface* PaintedRows::makeListAccessible(PaintedRows* rows) {
    return new ListAccessible(rows);
}

}  // namespace pralo
