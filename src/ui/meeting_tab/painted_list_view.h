#pragma once

#include <functional>
#include <optional>

#include <QListView>
#include <QPoint>

#include "surfaces/painted_rows_accessibility.h"

namespace pralo {

// A list whose rows a delegate paints. Assistive technologies (screen readers,
// AT-SPI clients) see it as a list of entries, each named and described by the
// model's accessible text and description, which can take the focus, be
// pressed when the list opens its rows, and hold the pressable parts (a star)
// the delegate paints. Qt's own item view accessibility only offers a row a
// selection toggle, which does nothing in a list without selection.
//
// The keyboard walks it row by row (see row_keys.h), the row it is on in view
// (also where the list lies in a page that scrolls, and when the page is laid
// out anew around it) with the focus ring round it; Right reaches the row's
// parts. Enter and Space press the part or, where
// the list opens its rows, the row; otherwise Enter copies the row's text, as
// Ctrl+C does (or the text selected in it with the pointer).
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
    // The part of the current row the keyboard is on; -1 for the row itself.
    int currentPart() const { return part_; }
    RowSpot keyboardSpot() const override { return {currentIndex().row(), part_}; }
    // The text Enter and Ctrl+C copy of a row: what it shows.
    QString rowText(int row) const;

protected:
    // The row the keyboard is on wears the focus ring.
    void paintEvent(QPaintEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // A row's text opens for selecting under the pointer only: as the
    // keyboard moves it stays with the list.
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    using QListView::edit;
    // Sees the list and what lies between it and its page move or change size.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool hasRow(int row) const;
    // The row a page up or down from `row`: a page is what the list shows of
    // itself, also where it lies in a page that scrolls.
    int rowAPageAway(int row, bool down) const;
    // Where the keyboard's row or part lies, in the viewport.
    QRect spotRect() const;
    // Shows the keyboard's row (and part) in every page around it and tells
    // assistive technologies.
    void followSpot();
    // Where the keyboard's row (or part) lies in the content of the page that
    // scrolls the list, which scrolling does not change; none outside a page.
    std::optional<QPoint> spotOnPage() const;
    // Watches the list and the widgets between it and its page's content for
    // a new layout (a card above the list that goes, rows above that grow).
    void watchPlaceOnPage();
    // After a new layout moved the keyboard's row on the page, brings it back
    // into view (its ring with it): something that came or went above it may
    // have taken it out of sight.
    void keepSpotInView();
    void copyRow(int row);
    // What assistive technologies are told of the rows.
    QWidget* rowsWidget() const override;
    int accessibleRowCount() const override;
    QString accessibleRowText(int row, QAccessible::Text kind) const override;
    QRect accessibleRowRect(int row) const override;
    int accessibleRowAt(const QPoint& viewportPos) const override;
    QList<Part> accessibleRowParts(int row) const override { return rowParts(row); }
    void pressAccessiblePart(int row, int part) override { pressPart(row, part); }
    QStringList accessibleRowActions(int row) const override;
    void doAccessibleRowAction(int row, const QString& action) override;
    QStringList accessibleRowActionKeys(int row, const QString& action) const override;

    std::function<void(int)> rowPress_;
    std::function<QList<Part>(int)> parts_;
    std::function<void(int, int)> partPress_;
    int part_ = -1;
    bool pointerPressing_ = false;
    // Where the keyboard's row stood on the page when it was last shown.
    std::optional<QPoint> shownAt_;
    bool keepQueued_ = false;
};

}  // namespace pralo
