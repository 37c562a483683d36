#pragma once

#include <functional>
#include <optional>

#include <QHash>
#include <QListView>
#include <QRect>
#include <QString>

class QAccessibleInterface;

namespace pralo {

// A list whose rows a delegate paints. Assistive technologies (screen readers,
// AT-SPI clients) see it as a list of entries, each named and described by the
// model's accessible text and description, which can take the focus, be
// pressed when the list opens its rows, and hold the pressable parts (a star)
// the delegate paints. Qt's own item view accessibility only offers a row a
// selection toggle, which does nothing in a list without selection.
class PaintedListView : public QListView {
    Q_OBJECT
public:
    // A pressable part painted in a row: a button to assistive technologies.
    struct Part {
        QString name;
        QRect rect;                   // in the viewport
        std::optional<bool> checked;  // for a part that switches something on and off
    };

    explicit PaintedListView(QWidget* parent = nullptr);
    ~PaintedListView() override;

    using QAbstractScrollArea::setViewportMargins;
    void setModel(QAbstractItemModel* model) override;

    // What pressing a row does; none: the row only reads and takes the focus.
    void setRowPress(std::function<void(int row)> press);
    // The parts of a row and what pressing part `part` of it does.
    void setRowParts(std::function<QList<Part>(int row)> parts,
                     std::function<void(int row, int part)> press);

    bool pressesRows() const { return bool(rowPress_); }
    void pressRow(int row);
    QList<Part> rowParts(int row) const;
    void pressPart(int row, int part);
    // Makes `row` current and gives the list the keyboard focus.
    void focusRow(int row);

    // The stand-in for row `row`, made on first use; null when there is none.
    QAccessibleInterface* accessibleRow(int row) const;

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void dropAccessibleRows();

    std::function<void(int)> rowPress_;
    std::function<QList<Part>(int)> parts_;
    std::function<void(int, int)> partPress_;
    mutable QHash<int, unsigned> accessibleRows_;  // row: registered interface id
};

}  // namespace pralo
