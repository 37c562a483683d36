#include "ui/meeting_tab/past_meeting_transcript.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include "surfaces/symbols.h"
#include "ui/home/home_style.h"
#include "ui/meeting_tab/meeting_tab_style.h"

namespace pralo {

namespace {

constexpr int kInset = 10;
constexpr int kAvatar = 28;
constexpr int kGap = 10;     // avatar to text
constexpr int kLineGap = 4;  // header line to text
constexpr int kCardSpacing = 8;
constexpr int kTopSpace = 8;  // above the first card

QFont nameFont() {
    return styleFont(FontWeight::DemiBold, 12);
}
QFont timeFont() {
    return styleFont(FontWeight::Regular, 10);
}
QFont textFont() {
    return styleFont(FontWeight::Regular, 13);
}

int textWidth(int cardWidth) {
    return std::max(20, cardWidth - 2 * kInset - kAvatar - kGap);
}

}  // namespace

PastTranscriptCard pastTranscriptCard(const PastMeeting& meeting,
                                      const PastMeetingSegment& segment) {
    PastTranscriptCard card;
    const int index = std::max(0, segment.speakerIndex);
    card.speakerColor = MeetingLook::speakerColor(paletteColor(index));
    card.initial = index < 8 ? QString(QChar(u'A' + index)) : QString::number(index + 1);
    card.displayName = meeting.speakerNames.value(segment.speakerLabel, segment.speakerLabel);
    // The loader marks the lines that carried the bookmark star; the time set
    // covers files whose metadata lists the times themselves.
    card.bookmarked =
        segment.bookmarked || meeting.bookmarkedTimestamps.contains(segment.timestamp);
    card.failed = segment.text == QStringLiteral("[Transcription failed]");
    return card;
}

PastTranscriptList::PastTranscriptList(const PastMeeting& meeting, QWidget* parent)
    : QWidget(parent), meeting_(meeting) {
    setObjectName(QStringLiteral("pastTranscriptList"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int PastTranscriptList::cardHeight(int row, int width) const {
    const PastMeetingSegment& segment = meeting_.segments()[row];
    const QFontMetrics header(nameFont());
    const QRect text =
        QFontMetrics(textFont())
            .boundingRect(QRect(0, 0, textWidth(width), 100000), Qt::TextWordWrap, segment.text);
    const int body = header.height() + kLineGap + text.height();
    return 2 * kInset + std::max(kAvatar, body);
}

void PastTranscriptList::layoutCards(int width) const {
    if (width == laidOutWidth_) {
        return;
    }
    laidOutWidth_ = width;
    tops_.clear();
    const qsizetype rows = meeting_.segments().size();
    int y = rows == 0 ? 0 : kTopSpace;
    for (int row = 0; row < rows; ++row) {
        tops_.append(y);
        y += cardHeight(row, width) + kCardSpacing;
    }
    tops_.append(rows == 0 ? 0 : y - kCardSpacing);
}

int PastTranscriptList::heightForWidth(int width) const {
    layoutCards(width);
    return tops_.last();
}

QSize PastTranscriptList::sizeHint() const {
    const int width = laidOutWidth_ > 0 ? laidOutWidth_ : 480;
    return {width, heightForWidth(width)};
}

QRect PastTranscriptList::cardRect(int row) const {
    layoutCards(width());
    return QRect(0, tops_[row], width(),
                 tops_[row + 1] - tops_[row] - (row + 1 < count() ? kCardSpacing : 0));
}

void PastTranscriptList::resizeEvent(QResizeEvent*) {
    layoutCards(width());
}

void PastTranscriptList::paintEvent(QPaintEvent* event) {
    layoutCards(width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect exposed = event->rect();
    // The first card that reaches into the exposed area, by binary search.
    const auto first = std::upper_bound(tops_.begin(), tops_.end() - 1, exposed.top());
    int row = std::max(0, int(first - tops_.begin()) - 1);
    for (; row < count() && tops_[row] <= exposed.bottom(); ++row) {
        const QRect box = cardRect(row);
        const PastMeetingSegment& segment = meeting_.segments()[row];
        const PastTranscriptCard card = pastTranscriptCard(meeting_, segment);

        QPainterPath shape;
        shape.addRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        painter.fillPath(shape, card.bookmarked ? withAlpha(MeetingLook::orange(), 0.04)
                                                : HomePalette::bgCard());
        painter.setPen(QPen(
            card.bookmarked ? withAlpha(MeetingLook::orange(), 0.2) : HomePalette::cardBorder(),
            1));
        painter.drawPath(shape);

        const QRectF avatar(box.left() + kInset, box.top() + kInset, kAvatar, kAvatar);
        Speaker speaker;
        speaker.initial = card.initial;
        speaker.color = paletteColor(std::max(0, segment.speakerIndex));
        MeetingLook::paintAvatar(painter, avatar, speaker);
        painter.setPen(card.speakerColor);

        const int left = int(avatar.right()) + kGap;
        const int right = box.right() - kInset;
        const QFontMetrics header(nameFont());
        int x = left;
        const int headerTop = box.top() + kInset;
        painter.setFont(nameFont());
        const QString name =
            header.elidedText(card.displayName, Qt::ElideRight, std::max(10, right - x - 60));
        painter.drawText(QRect(x, headerTop, right - x, header.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, name);
        x += header.horizontalAdvance(name) + 6;
        painter.setFont(timeFont());
        painter.setPen(HomePalette::textTertiary());
        painter.drawText(QRect(x, headerTop, right - x, header.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, segment.timestamp);
        x += QFontMetrics(timeFont()).horizontalAdvance(segment.timestamp) + 6;
        if (card.bookmarked) {
            const QPixmap star = symbolPixmap(QStringLiteral("star.fill"), MeetingLook::orange(), 8,
                                              devicePixelRatioF());
            painter.drawPixmap(QPointF(x, headerTop + (header.height() - 8) / 2.0), star);
        }

        painter.setFont(textFont());
        painter.setPen(card.failed ? withAlpha(MeetingLook::red(), 0.7)
                                   : HomePalette::textPrimary());
        painter.drawText(QRect(left, headerTop + header.height() + kLineGap, textWidth(width()),
                               box.bottom() - headerTop - header.height()),
                         Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, segment.text);
    }
}

}  // namespace pralo
