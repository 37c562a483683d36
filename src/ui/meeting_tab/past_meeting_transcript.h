#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include "meeting/meeting_types.h"
#include "surfaces/painted_rows_accessibility.h"

class QLabel;

namespace pralo {

// What one transcript card of a saved meeting shows.
struct PastTranscriptCard {
    QColor speakerColor;  // palette entry speakerIndex mod 6, saturation 0.65, brightness 0.75
    QString initial;      // "A" to "H", then the number speakerIndex + 1
    QString displayName;  // the custom name of the label, else the label
    bool bookmarked = false;
    bool failed = false;  // the text is exactly "[Transcription failed]"
};

PastTranscriptCard pastTranscriptCard(const PastMeeting& meeting,
                                      const PastMeetingSegment& segment);

// The cards of a saved meeting's transcript, one under the other with 8
// between them. Cards are painted, not built: only those in view cost
// anything, so a meeting of hundreds of lines opens at once. A press on a
// card's text lays one selectable text over it, which takes the press on, so
// the line can be selected and copied like any text.
//
// It is one Tab stop whose cards the keyboard walks (see row_keys.h), the card
// it is on in view in the page and ringed; Enter and Ctrl+C copy the card's
// text (or what is selected of it). Assistive technologies read it as a list.
class PastTranscriptList : public QWidget, public PaintedRows {
    Q_OBJECT
public:
    explicit PastTranscriptList(const PastMeeting& meeting, QWidget* parent = nullptr);
    ~PastTranscriptList() override;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    // Where card `row` lies for the current width.
    QRect cardRect(int row) const;
    int count() const { return int(meeting_.segments().size()); }
    // Where the text of card `row` lies for the current width.
    QRect textRect(int row) const;
    // The card whose text lies under `point`, else -1.
    int textRowAt(const QPoint& point) const;
    // The selectable text over a card's text, while there is one.
    QLabel* selectableText() const { return selectable_; }
    int selectableRow() const { return selectableRow_; }
    RowSpot keyboardSpot() const override { return {row_, -1}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // What assistive technologies are told of the cards.
    QWidget* rowsWidget() const override { return const_cast<PastTranscriptList*>(this); }
    int accessibleRowCount() const override { return count(); }
    QString accessibleRowText(int row, QAccessible::Text kind) const override;
    QRect accessibleRowRect(int row) const override { return cardRect(row); }
    int accessibleRowAt(const QPoint& pos) const override;
    QList<Part> accessibleRowParts(int) const override { return {}; }
    void pressAccessiblePart(int, int) override {}
    void addAccessibleRowState(int row, QAccessible::State& state) const override;
    // Puts the keyboard on card `row`, shows it in the page and tells
    // assistive technologies.
    void moveTo(int row);
    // The card a page up or down from `row`: a page is what shows of the list.
    int rowAPageAway(int row, bool down) const;
    void copyRow(int row) const;

    int cardHeight(int row, int width) const;
    void layoutCards(int width) const;
    int rowAt(int y) const;
    // Lays the selectable text over card `row`'s text.
    void selectRow(int row);
    // Hands a press, drag or release that began on a card to its text.
    void forward(QMouseEvent* event);

    PastMeeting meeting_;
    QLabel* selectable_ = nullptr;  // a child: lives as long as the list
    int selectableRow_ = -1;
    int row_ = -1;  // the card the keyboard is on
    bool forwarding_ = false;
    mutable int laidOutWidth_ = -1;
    mutable QList<int> tops_;  // top of each card, then the total height
};

}  // namespace pralo
