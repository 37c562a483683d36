#pragma once

#include <optional>

#include <QAccessible>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

class QAbstractScrollArea;
class QAccessibleInterface;

namespace pralo {

// A scroll area whose rows are painted in its viewport, told to assistive
// technologies (screen readers, AT-SPI clients) as a list of entries, each
// with the pressable parts (buttons) painted in it. The rows are no widgets,
// so stand-ins are made for them on first use; a subclass drops them when its
// rows change.
class PaintedRows {
public:
    // A pressable part painted in a row: a button to assistive technologies.
    struct Part {
        QString name;
        QRect rect;                   // in the viewport
        std::optional<bool> checked;  // for a part that switches something on and off
    };

    virtual ~PaintedRows();

    // The widget the rows are painted in (the object of the list's stand-in).
    virtual QAbstractScrollArea* rowsArea() const = 0;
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
    virtual QStringList accessibleRowActions(int row) const;
    virtual void doAccessibleRowAction(int row, const QString& action);
    virtual QStringList accessibleRowActionKeys(int row, const QString& action) const;

    // The stand-in for row `row`, made on first use; null when there is none.
    QAccessibleInterface* accessibleRow(int row) const;
    // Forgets the stand-ins (the rows came, went or moved).
    void dropAccessibleRows();

    // The list's own stand-in, for the accessibility factory of the subclass.
    static QAccessibleInterface* makeListAccessible(PaintedRows* rows);

private:
    mutable QHash<int, QAccessible::Id> accessibleRows_;  // row: registered interface id
};

// Installs, once, the accessibility factory that gives every `View` (a
// QObject and PaintedRows) its list stand-in.
template <class View>
void installPaintedRowsAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(
            [](const QString& className, QObject* object) -> QAccessibleInterface* {
                if (className != QLatin1String(View::staticMetaObject.className())) return nullptr;
                auto* view = qobject_cast<View*>(object);
                return view ? PaintedRows::makeListAccessible(view) : nullptr;
            });
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace pralo
