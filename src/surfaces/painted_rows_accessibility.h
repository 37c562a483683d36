#pragma once

#include <functional>
#include <optional>

#include <QAccessible>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include "surfaces/accessible_factory.h"
#include "surfaces/row_keys.h"

class QAccessibleInterface;
class QFocusEvent;
class QWidget;

namespace pralo {

// A widget whose rows are painted in it (or in its viewport, for a scroll
// area), told to assistive technologies (screen readers, AT-SPI clients) as a
// list of entries, each with the pressable parts (buttons) painted in it. The
// rows are no widgets, so stand-ins are made for them on first use; a
// subclass drops them when its rows change. Where the keyboard walks the rows,
// the row or part it is on reads as focused while the widget has the focus.
class PaintedRows {
public:
    // A pressable part painted in a row: a button to assistive technologies.
    struct Part {
        QString name;
        QRect rect;                   // in the viewport
        std::optional<bool> checked;  // for a part that switches something on and off
    };

    virtual ~PaintedRows();

    // The widget the rows belong to (the object of the list's stand-in).
    virtual QWidget* rowsWidget() const = 0;
    // The widget the rows are painted in, whose coordinates the rows' and
    // parts' places are in: a scroll area's viewport, else the widget itself.
    QWidget* rowsViewport() const;
    virtual int accessibleRowCount() const = 0;
    // A row's name and description (other kinds of text: empty).
    virtual QString accessibleRowText(int row, QAccessible::Text kind) const = 0;
    // Where a row is, in the viewport.
    virtual QRect accessibleRowRect(int row) const = 0;
    // The row at a point of the viewport; -1 for none.
    virtual int accessibleRowAt(const QPoint& viewportPos) const = 0;
    virtual QList<Part> accessibleRowParts(int row) const = 0;
    virtual void pressAccessiblePart(int row, int part) = 0;
    // What a row itself is and offers besides its parts.
    virtual void addAccessibleRowState(int row, QAccessible::State& state) const;
    // Where the keyboard is among the rows: none by default.
    virtual RowSpot keyboardSpot() const { return {}; }
    virtual QStringList accessibleRowActions(int row) const;
    virtual void doAccessibleRowAction(int row, const QString& action);
    virtual QStringList accessibleRowActionKeys(int row, const QString& action) const;

    // The stand-in for row `row`, made on first use; null when there is none.
    QAccessibleInterface* accessibleRow(int row) const;
    // The stand-in for a row, or for one of its parts; null when there is none.
    QAccessibleInterface* accessibleSpot(RowSpot spot) const;
    // Forgets the stand-ins (the rows came, went or moved).
    void dropAccessibleRows();
    // Tells assistive technologies that the row or part the keyboard is on
    // has the focus (the widget itself has it), once per place: a row the
    // keyboard is on already is not told again. Nothing while the widget has
    // not the focus, nor while it is taking it (the row comes after the list).
    void announceKeyboardSpot() const;
    // Tells assistive technologies that part `part` of row `row`, one that
    // switches something on and off, switched (a press on it).
    void announcePartSwitched(int row, int part) const;
    // Runs `follow` (which shows the keyboard's row and announces it) once
    // the widget's own focus has been told, if it still has the focus: for a
    // focus that comes from the keyboard or a program, not a click. Called
    // at every focus-in: the row is told anew after the list.
    void followSpotOnceFocused(const QFocusEvent* event, std::function<void()> follow) const;

    // The list's own stand-in, for the accessibility factory of the subclass.
    static QAccessibleInterface* makeListAccessible(PaintedRows* rows);

private:
    mutable QHash<int, QAccessible::Id> accessibleRows_;  // row: registered interface id
    mutable RowSpot told_;                                // where the keyboard was last said to be
    mutable bool arriving_ = false;  // the focus comes in: the list is told first
};

// Installs, once, the accessibility factory that gives every `View` (a
// QObject and PaintedRows) its list stand-in.
template <class View>
void installPaintedRowsAccessibility() {
    installAccessibleFactory<View>(
        [](View* view) { return PaintedRows::makeListAccessible(view); });
}

}  // namespace pralo
