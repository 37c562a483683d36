/*
 * Paints a saved meeting's transcript as a stack of cards and lets the keyboard, the mouse and
 * assistive technologies reach each one. layoutCards is the only writer of the cached card tops;
 * heightForWidth, cardRect, rowAt, textRect and paintEvent all call it first, so they share one
 * geometry for the current width. pastTranscriptCard derives what a segment shows, and both
 * painting and the accessible text use it. row_ is the keyboard's card, which gets the focus ring.
 * A left press on a card's text lays one reused QLabel over that text and forwards the press, the
 * drag and the release to it, so the text can be selected.
 */
#include "ui/meeting_tab/past_meeting_transcript.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include "surfaces/keyboard_focus.h"
#include "surfaces/row_keys.h"
#include "surfaces/symbols.h"
#include "ui/home/home_style.h"
#include "ui/meeting_tab/meeting_tab_style.h"
#include "ui/meeting_tab/review_support.h"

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

// For a 480-wide card this is 480 - 20 - 28 - 10 = 422; the floor of 20 keeps very narrow widths
// from wrapping into zero or negative space.
int textWidth(int cardWidth) {
    return std::max(20, cardWidth - 2 * kInset - kAvatar - kGap);
}

}  // namespace

PastTranscriptCard pastTranscriptCard(const PastMeeting& meeting,
                                      const PastMeetingSegment& segment) {
    PastTranscriptCard card;
    // A negative speakerIndex is treated as speaker 0.
    const int index = std::max(0, segment.speakerIndex);
    card.speakerColor = MeetingLook::speakerColor(paletteColor(index));
    // Indexes 0 to 7 become "A" to "H"; from 8 on, the number is one more than the index, so index
    // 9 shows "10".
    card.initial = index < 8 ? QString(QChar(u'A' + index)) : QString::number(index + 1);
    // Falls back to the raw label when the meeting has no custom name for it.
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
    // Before anything asks for its stand-in (a name set tells of itself).
    installPaintedRowsAccessibility<PastTranscriptList>();
    setObjectName(QStringLiteral("pastTranscriptList"));
    // Height-for-width lets the parent layout ask for the height that the word-wrapped cards need
    // at a given width.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The pointer turns into a text cursor over a card's text.
    setMouseTracking(true);
    // StrongFocus makes the list reachable by both Tab and click, so focusInEvent can choose a
    // starting card.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Full Transcript"));
    watchKeyboardFocus();
}

PastTranscriptList::~PastTranscriptList() {
    dropAccessibleRows();
}

QString PastTranscriptList::accessibleRowText(int row, QAccessible::Text kind) const {
    const PastMeetingSegment& segment = meeting_.segments()[row];
    const PastTranscriptCard card = pastTranscriptCard(meeting_, segment);
    // The spoken name joins speaker and text ("Speaker: text"); the description is the timestamp,
    // plus ", bookmarked" when starred; other kinds get nothing.
    if (kind == QAccessible::Name) return card.displayName + QStringLiteral(": ") + segment.text;
    if (kind == QAccessible::Description) {
        return card.bookmarked ? segment.timestamp + QStringLiteral(", bookmarked")
                               : segment.timestamp;
    }
    return {};
}

int PastTranscriptList::accessibleRowAt(const QPoint& pos) const {
    // rowAt returns 0 even when there are no cards, so the empty case is ruled out first.
    if (count() == 0) return -1;
    const int row = rowAt(pos.y());
    // rowAt returns the nearest card at or above the point, so a point in the gap between cards or
    // below the last one gives -1 here.
    return cardRect(row).contains(pos) ? row : -1;
}

void PastTranscriptList::addAccessibleRowState(int, QAccessible::State& state) const {
    state.selectableText = true;
}

void PastTranscriptList::moveTo(int row) {
    // Out-of-range rows are ignored, which covers the clamped results of rowAPageAway on an empty
    // list.
    if (row < 0 || row >= count()) return;
    const int was = row_;
    row_ = row;
    // Repaints the card that was left so its focus ring goes away.
    if (was >= 0 && was < count()) update(cardRect(was));
    bringIntoView(this, cardRect(row));
    update(cardRect(row));
    announceKeyboardSpot();
}

int PastTranscriptList::rowAPageAway(int row, bool down) const {
    const int shown = visibleRegion().boundingRect().height();
    // The page is the visible height, or the whole height when nothing is visible, and never less
    // than 1 pixel.
    const int page = std::max(1, shown > 0 ? shown : height());
    const int top = cardRect(row).top();
    // Moves at least one card even when a single tall card fills the page; for example, if
    // rowAt(top + page) is still `row`, this gives row + 1, capped at the last card.
    if (down) return std::min(count() - 1, std::max(row + 1, rowAt(top + page)));
    // Mirrors the down case: at least one card up, never above card 0.
    return std::max(0, std::min(row - 1, rowAt(std::max(0, top - page))));
}

void PastTranscriptList::copyRow(int row) const {
    QString text;
    // Only a non-empty selection in the label, and only on this same card, wins; otherwise the
    // card's whole text is copied.
    if (selectable_ && selectableRow_ == row && selectable_->hasSelectedText())
        text = selectable_->selectedText();
    if (text.isEmpty()) text = meeting_.segments()[row].text;
    copyToPasteboard(text);
}

void PastTranscriptList::keyPressEvent(QKeyEvent* event) {
    const RowKey key = rowKeyOf(event);
    // Keys that are not row keys, such as Tab, go to QWidget so focus can still leave the list.
    if (key == RowKey::None || count() == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // With no card chosen yet, the keys act from card 0.
    const int row = row_ >= 0 && row_ < count() ? row_ : 0;
    switch (key) {
        case RowKey::Copy:
        case RowKey::Enter:
            copyRow(row);
            return;
        case RowKey::PageUp:
        case RowKey::PageDown:
            moveTo(rowAPageAway(row, key == RowKey::PageDown));
            return;
        default:
            // The cards have no buttons: Left, Right and Space keep the card.
            moveTo(stepRowSpot({row, -1}, key, count(), 0).row);
            return;
    }
}

void PastTranscriptList::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    if (count() == 0) return;
    // Without a valid keyboard card, picks the card at the top edge of the visible part; if that
    // card is partly scrolled off above, the next one is taken instead.
    if (row_ < 0 || row_ >= count()) {
        // The first card in view of the page.
        const QRect shown = visibleRegion().boundingRect();
        row_ = shown.isEmpty() ? 0 : rowAt(shown.top());
        if (!shown.isEmpty() && cardRect(row_).top() < shown.top() && row_ + 1 < count()) ++row_;
    }
    update(cardRect(row_));
    followSpotOnceFocused(event, [this] { moveTo(row_); });
}

void PastTranscriptList::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // Repaints only to remove the focus ring; row_ is kept for the next focus.
    if (row_ >= 0 && row_ < count()) update(cardRect(row_));
}

int PastTranscriptList::cardHeight(int row, int width) const {
    const PastMeetingSegment& segment = meeting_.segments()[row];
    const QFontMetrics header(nameFont());
    const QRect text =
        QFontMetrics(textFont())
            .boundingRect(QRect(0, 0, textWidth(width), 100000), Qt::TextWordWrap, segment.text);
    const int body = header.height() + kLineGap + text.height();
    // For example, a 16-high header and two 18-high text lines give body 16 + 4 + 36 = 56 and a
    // card of 20 + 56 = 76; a body shorter than the avatar still gets 20 + 28.
    return 2 * kInset + std::max(kAvatar, body);
}

void PastTranscriptList::layoutCards(int width) const {
    // The cache is keyed only on width, so the same width always reuses the tops already computed.
    if (width == laidOutWidth_) {
        return;
    }
    laidOutWidth_ = width;
    tops_.clear();
    const qsizetype rows = meeting_.segments().size();
    // The 8 of top space is added only when there are cards.
    int y = rows == 0 ? 0 : kTopSpace;
    for (int row = 0; row < rows; ++row) {
        tops_.append(y);
        y += cardHeight(row, width) + kCardSpacing;
    }
    // The extra last entry is the total height, without spacing after the last card. For card
    // heights 58 and 76, tops become 8 and 74, and the total is 74 + 76 = 150.
    tops_.append(rows == 0 ? 0 : y - kCardSpacing);
}

int PastTranscriptList::heightForWidth(int width) const {
    layoutCards(width);
    return tops_.last();
}

QSize PastTranscriptList::sizeHint() const {
    // Before any layout, 480 is used as the width to measure against.
    const int width = laidOutWidth_ > 0 ? laidOutWidth_ : 480;
    return {width, heightForWidth(width)};
}

QRect PastTranscriptList::cardRect(int row) const {
    layoutCards(width());
    return QRect(0, tops_[row], width(),
                 tops_[row + 1] - tops_[row] - (row + 1 < count() ? kCardSpacing : 0));
}

int PastTranscriptList::rowAt(int y) const {
    layoutCards(width());
    // The last card whose top is at or above y, by binary search.
    const auto after = std::upper_bound(tops_.begin(), tops_.end() - 1, y);
    // A y in the top space, before the first top, gives -1, which is clamped to 0; with no cards
    // the search range is empty and this also yields 0.
    return std::max(0, int(after - tops_.begin()) - 1);
}

QRect PastTranscriptList::textRect(int row) const {
    const QRect box = cardRect(row);
    // The text starts below the header line and right of the avatar; its width is textWidth,
    // matching the wrap that cardHeight measured.
    const int top = box.top() + kInset + QFontMetrics(nameFont()).height() + kLineGap;
    const int left = box.left() + kInset + kAvatar + kGap;
    return QRect(left, top, textWidth(width()), box.bottom() - kInset + 1 - top);
}

int PastTranscriptList::textRowAt(const QPoint& point) const {
    if (count() == 0) return -1;
    const int row = rowAt(point.y());
    return textRect(row).contains(point) ? row : -1;
}

void PastTranscriptList::selectRow(int row) {
    const PastMeetingSegment& segment = meeting_.segments()[row];
    // The label is created once and then moved from card to card.
    if (!selectable_) {
        selectable_ = MeetingLook::selectableText(textFont(), HomePalette::textPrimary(), this);
        selectable_->setObjectName(QStringLiteral("cardText"));
        // The keyboard stays with the list; the list copies what is selected.
        selectable_->setFocusProxy(this);
    }
    // The old rect is taken before selectableRow_ changes, so the card that is left can repaint
    // its own text.
    const QRect was = selectableRow_ >= 0 ? cardRect(selectableRow_) : QRect();
    selectableRow_ = row;
    // Uses the same failed red as paintEvent, so the text looks the same as the painted text it
    // covers.
    setLabelColor(selectable_, pastTranscriptCard(meeting_, segment).failed
                                   ? withAlpha(MeetingLook::red(), 0.7)
                                   : HomePalette::textPrimary());
    selectable_->setText(segment.text);
    selectable_->setGeometry(textRect(row));
    selectable_->show();
    // The card it left paints its own text again; this one leaves it to the label.
    update(was);
    update(cardRect(row));
}

void PastTranscriptList::forward(QMouseEvent* event) {
    // Maps the list position into the label's coordinates and sends a copy of the event straight
    // to it, with the same buttons and modifiers.
    const QPointF at = selectable_->mapFrom(this, event->position());
    QMouseEvent moved(event->type(), at, selectable_->mapToGlobal(at), event->button(),
                      event->buttons(), event->modifiers(), event->pointingDevice());
    QCoreApplication::sendEvent(selectable_, &moved);
}

void PastTranscriptList::mousePressEvent(QMouseEvent* event) {
    // Only a left press on a card's text starts a selection; other presses go to QWidget.
    const int row = event->button() == Qt::LeftButton ? textRowAt(event->position().toPoint()) : -1;
    if (row < 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    selectRow(row);
    // The label's focus proxy is the list, so focus lands on the list and the keys keep working.
    selectable_->setFocus(Qt::MouseFocusReason);
    // Set after focusing, so the keyboard card becomes the clicked card even if focusInEvent chose
    // another.
    row_ = row;
    // From here until the release, moves go to the label even after the pointer leaves the text,
    // so a drag can extend the selection.
    forwarding_ = true;
    forward(event);
}

void PastTranscriptList::mouseMoveEvent(QMouseEvent* event) {
    if (forwarding_ && selectable_) {
        forward(event);
        return;
    }
    const bool overText = textRowAt(event->position().toPoint()) >= 0;
    // Mouse tracking delivers moves without buttons too; the cursor is set only when it has to
    // change.
    if (overText != (cursor().shape() == Qt::IBeamCursor)) {
        setCursor(overText ? Qt::IBeamCursor : Qt::ArrowCursor);
    }
    QWidget::mouseMoveEvent(event);
}

void PastTranscriptList::mouseReleaseEvent(QMouseEvent* event) {
    if (forwarding_ && selectable_) {
        // Cleared before forwarding so later moves go back to the cursor handling.
        forwarding_ = false;
        forward(event);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void PastTranscriptList::resizeEvent(QResizeEvent*) {
    layoutCards(width());
    // After the cards rewrap at the new width, the label is moved to stay over its card's text.
    if (selectable_ && selectableRow_ >= 0) selectable_->setGeometry(textRect(selectableRow_));
}

void PastTranscriptList::paintEvent(QPaintEvent* event) {
    layoutCards(width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect exposed = event->rect();
    // From the first card that reaches into the exposed area.
    for (int row = rowAt(exposed.top()); row < count() && tops_[row] <= exposed.bottom(); ++row) {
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
            elidedAtWord(card.displayName, header, std::max(10, right - x - 60));
        painter.drawText(QRect(x, headerTop, right - x, header.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, name);
        // The timestamp and then the star follow the name at its measured width plus 6 pixels.
        x += header.horizontalAdvance(name) + 6;
        painter.setFont(timeFont());
        painter.setPen(HomePalette::textTertiary());
        painter.drawText(QRect(x, headerTop, right - x, header.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, segment.timestamp);
        x += QFontMetrics(timeFont()).horizontalAdvance(segment.timestamp) + 6;
        if (card.bookmarked) {
            const QPixmap star = symbolPixmap(QStringLiteral("star.fill"), MeetingLook::orange(), 8,
                                              devicePixelRatioF());
            // The 8-pixel star is centred on the header line.
            painter.drawPixmap(QPointF(x, headerTop + (header.height() - 8) / 2.0), star);
        }

        if (row == row_ && showsFocusRing(this)) {
            paintFocusRing(painter, QRectF(box), 10, HomePalette::bg());
        }

        // The card under the selectable text leaves its text to it.
        if (row == selectableRow_ && selectable_ && selectable_->isVisible()) continue;
        painter.setFont(textFont());
        // A failed line is drawn in red at 0.7 alpha; other text uses the primary text colour.
        painter.setPen(card.failed ? withAlpha(MeetingLook::red(), 0.7)
                                   : HomePalette::textPrimary());
        painter.drawText(textRect(row), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                         segment.text);
    }
}

}  // namespace pralo
