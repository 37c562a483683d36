#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;

#include "meeting/meeting_types.h"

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
class PastTranscriptList : public QWidget {
    Q_OBJECT
public:
    explicit PastTranscriptList(const PastMeeting& meeting, QWidget* parent = nullptr);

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

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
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
    bool forwarding_ = false;
    mutable int laidOutWidth_ = -1;
    mutable QList<int> tops_;  // top of each card, then the total height
};

}  // namespace pralo
