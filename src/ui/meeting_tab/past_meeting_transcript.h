#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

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
// anything, so a meeting of hundreds of lines opens at once.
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

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int cardHeight(int row, int width) const;
    void layoutCards(int width) const;

    PastMeeting meeting_;
    mutable int laidOutWidth_ = -1;
    mutable QList<int> tops_;  // top of each card, then the total height
};

}  // namespace pralo
