#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QAbstractItemDelegate>
#include <QAbstractScrollArea>
#include <QHash>
#include <QPixmap>

#include "surfaces/painted_rows_accessibility.h"
#include "ui/home/history_model.h"

class QAccessibleInterface;
class QTextLayout;
class QVariantAnimation;

namespace pralo {

class HistoryListView;

// Paints one history row: its card, text (with the mouse selection), "Show
// more...", the metadata line and the copy button, which shows while the
// pointer is over the row or "Copied" is up. Its size hint is the row's height
// at the option's width.
class HistoryRowDelegate : public QAbstractItemDelegate {
    Q_OBJECT
public:
    explicit HistoryRowDelegate(HistoryListView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    HistoryListView* view_;
};

// The history list: rows of HistoryListModel painted by HistoryRowDelegate.
// Only the rows that come into view are measured (the others count with an
// estimate until then), so a list of any length opens and scrolls at once and
// a row can grow without laying the others out again.
//
// A click on a row's text shows all of it or the preview again (0.2 s), a
// click on "Show more..." shows all of it, the copy button copies the whole
// text. The text can be selected with the mouse and copied.
//
// The keyboard walks the rows (see row_keys.h): the row it is on wears the
// focus ring and shows its copy button, as the row under the pointer does;
// Right reaches "Show more..." and the copy button. Enter copies the row's
// whole text (or presses the button it is on), as Ctrl+C does unless text
// is selected; Space shows all of the text or the preview again.
class HistoryListView : public QAbstractScrollArea, public PaintedRows {
    Q_OBJECT
public:
    static constexpr int kExpandMs = 200;
    static constexpr int kButtonFadeMs = 150;

    explicit HistoryListView(QWidget* parent = nullptr);
    ~HistoryListView() override;

    void setHistoryModel(HistoryListModel* model);
    HistoryListModel* historyModel() const { return model_; }

    // Where a row is now, in the viewport's coordinates; and the row at a point
    // of the viewport (-1 for none).
    QRect visualRect(int row) const;
    int rowAt(const QPoint& viewportPos) const;

    // Parts of a row a click can reach.
    enum class Part { None, Card, Text, ShowMore, CopyButton };
    Part partAt(const QPoint& viewportPos, int* row = nullptr) const;

    // The row's parts where it sits now, in the viewport's coordinates.
    history::RowGeometry rowGeometry(int row) const;
    QRectF copyButtonRect(int row) const;

    int hoveredRow() const { return hoveredRow_; }
    double copyButtonOpacity(int row) const;
    // Where the keyboard is: its row, and the part of it (-1: the row).
    RowSpot keyboardSpot() const override { return spot_; }
    // Puts the keyboard on `row` and scrolls it into view.
    void setKeyboardRow(int row);

    // What a click does, also for assistive technologies.
    void toggleExpanded(int row);
    void expand(int row);
    void copyRow(int row);
    // Scrolls so that the row is in view.
    void scrollToRow(int row);

    // The mouse selection within one row's text.
    struct TextSelection {
        int row = -1;
        int anchor = 0;
        int cursor = 0;
        int start() const { return std::min(anchor, cursor); }
        int end() const { return std::max(anchor, cursor); }
    };
    const std::optional<TextSelection>& textSelection() const { return selection_; }
    QString selectedText() const;
    void selectAllText(int row);

    // The row height while an expansion animates; none otherwise.
    std::optional<int> animatedHeight(int row) const;
    // The laid-out text of a row at the current width.
    std::unique_ptr<QTextLayout> textLayout(int row) const;
    // Whether a row's height has been measured (it has been in view).
    bool isMeasured(int row) const;

signals:
    void hoveredRowChanged(int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // Heights from estimates for a new list or a new width.
    void relayout();
    int estimatedHeight(int row, int width) const;
    int exactHeight(int row) const;
    void measure(int row);
    // Measures the rows in view (and those that come into view as heights change).
    void measureVisibleRows();
    void updateScrollRange();
    int textPositionAt(int row, const QPoint& viewportPos) const;
    void setHoveredRow(int row);
    void updateHoverFromCursor();
    // Whether a row's copy button is meant to show: under the pointer, under
    // the keyboard, or while "Copied" stands.
    bool showsCopyButton(int row) const;
    // Moves the keyboard to `spot`, fading the copy buttons it leaves and
    // reaches, and shows it.
    void moveSpot(RowSpot spot);
    // Shows the keyboard's row or part and tells assistive technologies.
    void followSpot();
    // Where the keyboard's row or part lies, in the viewport.
    QRectF spotRect() const;
    // The row a page up or down from `row`.
    int rowAPageAway(int row, bool down) const;
    // Fades a row's copy button from `from` to what the row's state asks for.
    void fadeCopyButton(int row, double from);
    void updateRow(int row);
    void clearSelection();
    // What assistive technologies are told of the rows (history_accessibility.cpp).
    QWidget* rowsWidget() const override;
    int accessibleRowCount() const override;
    QString accessibleRowText(int row, QAccessible::Text kind) const override;
    QRect accessibleRowRect(int row) const override;
    int accessibleRowAt(const QPoint& viewportPos) const override;
    QList<PaintedRows::Part> accessibleRowParts(int row) const override;
    void pressAccessiblePart(int row, int part) override;
    void addAccessibleRowState(int row, QAccessible::State& state) const override;

    HistoryListModel* model_ = nullptr;
    HistoryRowDelegate* delegate_;
    history::RowHeights heights_;
    std::vector<bool> measured_;
    int layoutWidth_ = -1;
    int hoveredRow_ = -1;
    // Copy buttons part way between hidden and shown.
    QHash<int, double> buttonOpacity_;
    QHash<int, QVariantAnimation*> buttonFades_;

    // The expansion animating now.
    struct Expansion {
        int row = -1;
        int from = 0;
        int to = 0;
        double progress = 1;
    };
    Expansion expansion_;
    QVariantAnimation* expandAnimation_;

    RowSpot spot_;
    // The keyboard's row shows its copy button for the keyboard.
    bool spotButtonShown_ = false;
    std::optional<TextSelection> selection_;
    std::optional<QPoint> pressPos_;
    int pressRow_ = -1;
    Part pressPart_ = Part::None;
    bool dragging_ = false;
};

}  // namespace pralo
