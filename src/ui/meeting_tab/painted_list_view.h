#pragma once

#include <functional>

#include <QListView>

#include "surfaces/painted_rows_accessibility.h"

namespace pralo {

// A list whose rows a delegate paints. Assistive technologies (screen readers,
// AT-SPI clients) see it as a list of entries, each named and described by the
// model's accessible text and description, which can take the focus, be
// pressed when the list opens its rows, and hold the pressable parts (a star)
// the delegate paints. Qt's own item view accessibility only offers a row a
// selection toggle, which does nothing in a list without selection.
class PaintedListView : public QListView, public PaintedRows {
    Q_OBJECT
public:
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

protected:
    // The row the keyboard is on wears the focus ring.
    void paintEvent(QPaintEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    bool hasRow(int row) const;
    // What assistive technologies are told of the rows.
    QAbstractScrollArea* rowsArea() const override;
    int accessibleRowCount() const override;
    QString accessibleRowText(int row, QAccessible::Text kind) const override;
    QRect accessibleRowRect(int row) const override;
    int accessibleRowAt(const QPoint& viewportPos) const override;
    QList<Part> accessibleRowParts(int row) const override { return rowParts(row); }
    void pressAccessiblePart(int row, int part) override { pressPart(row, part); }
    void addAccessibleRowState(int row, QAccessible::State& state) const override;
    QStringList accessibleRowActions(int row) const override;
    void doAccessibleRowAction(int row, const QString& action) override;
    QStringList accessibleRowActionKeys(int row, const QString& action) const override;

    std::function<void(int)> rowPress_;
    std::function<QList<Part>(int)> parts_;
    std::function<void(int, int)> partPress_;
};

}  // namespace pralo
