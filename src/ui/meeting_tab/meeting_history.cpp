/*
 * Shows the past meetings as a searchable list and opens one when it is chosen.
 * MeetingHistoryModel copies the controller's filtered meetings, each with its search snippet, and
 * MeetingHistoryDelegate paints each row as a title, a details line and up to two lines of
 * snippet, with a chevron and a mode icon at the right. MeetingHistory holds the header, a search
 * field tied to the controller's query, and a stack that shows the empty page, the no-matches page
 * or the list. Changes of the query or of the past meetings go through followQuery, which reloads
 * the model before choosing the page; opening a row writes the choice into the tab state and
 * leaves the history.
 */
#include "ui/meeting_tab/meeting_history.h"

#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStackedLayout>
#include <QTextLayout>
#include <QVBoxLayout>

#include "meeting/meeting_mode_controller.h"
#include "surfaces/accessible_role.h"
#include "surfaces/keyboard_focus.h"
#include "ui/home/home_controls.h"
#include "ui/meeting_tab/meeting_tab_state.h"
#include "ui/meeting_tab/meeting_tab_style.h"
#include "ui/meeting_tab/painted_list_view.h"
#include "ui/meeting_tab/start_panel.h"

namespace pralo {

namespace {

// Rows keep 20 pixels at left and right and 10 above and below their texts; the three icons are
// drawn 10 pixels square.
constexpr int kRowInsetX = 20;
constexpr int kRowInsetY = 10;
constexpr int kSnippetLines = 2;
constexpr int kModeIcon = 10;
constexpr int kChevron = 10;
constexpr int kSpeakersIcon = 10;

QFont titleFont() {
    return MeetingLook::font(FontWeight::DemiBold, 13);
}
QFont smallFont() {
    return MeetingLook::font(FontWeight::Regular, 10);
}

// The width left for the texts of a row `width` wide with this mode icon.
int textWidth(int width, const QString& modeIcon) {
    // For a row 400 wide with a mode icon: 400 − 20 − 10 = 370, less 20 for the icon is 350, less
    // a 10 gap and the 20 left inset leaves 320 for text; without the icon, 340. paint takes off
    // the same amounts when it places the icons.
    int right = width - kRowInsetX - kChevron;
    if (!modeIcon.isEmpty()) right -= 10 + kModeIcon;
    return right - 10 - kRowInsetX;
}

// Lays the snippet out as the row draws it: wrapped at word boundaries to
// `width`, cut after two lines. Returns the height of the lines laid out.
int layOutSnippet(QTextLayout& layout, int width) {
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    // Only two lines are created, so text past the second is never laid out or drawn; a shorter
    // snippet ends early when createLine returns an invalid line.
    for (int n = 0; n < kSnippetLines; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    // Rounded up so a fractional line height never cuts off the bottom of the last line.
    return int(std::ceil(y));
}

}  // namespace

HistoryDetails historyDetails(const PastMeeting& meeting) {
    HistoryDetails details;
    // The date always comes first; the duration follows only when set, and the count only from one
    // segment on: 1 gives "1 seg", 12 gives "12 segs".
    details.pieces << meeting.displayDate;
    if (!meeting.duration.isEmpty()) details.pieces << meeting.duration;
    if (meeting.segmentCount >= 1) {
        details.pieces << QString::number(meeting.segmentCount) + QStringLiteral(" seg") +
                              (meeting.segmentCount == 1 ? QString() : QStringLiteral("s"));
    }
    // One speaker or none leaves speakers unset, so the row shows no speaker count.
    if (meeting.speakerCount >= 2) details.speakers = meeting.speakerCount;
    return details;
}

// ---------------------------------------------------------------------------

MeetingHistoryModel::MeetingHistoryModel(MeetingModeController& controller, QObject* parent)
    : QAbstractListModel(parent), controller_(controller) {
    reload();
}

int MeetingHistoryModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent never has children.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant MeetingHistoryModel::data(const QModelIndex& index, int role) const {
    // Rows past the end answer with an empty value instead of reading beyond rows_.
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const Row& row = rows_[index.row()];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return row.meeting.displayTitle();
        case Qt::AccessibleDescriptionRole: {
            const HistoryDetails details = historyDetails(row.meeting);
            // Read out as the row shows it, e.g. "<date> · <duration> · 12 segs · 3 speakers",
            // with the snippet on its own line after.
            QString text = details.pieces.join(QStringLiteral(" \u00b7 "));
            if (details.speakers)
                text += QStringLiteral(" \u00b7 %1 speakers").arg(*details.speakers);
            if (row.snippet) text += QStringLiteral("\n") + *row.snippet;
            return text;
        }
        case SnippetRole:
            // No snippet gives an invalid QVariant, which the delegate reads as a row without
            // snippet space.
            return row.snippet ? QVariant(*row.snippet) : QVariant();
        case ModeIconRole:
            return pastMeetingModeIcon(row.meeting);
        case MeetingIdRole:
            return row.meeting.id;
        default:
            return {};
    }
}

void MeetingHistoryModel::reload() {
    // Every row is replaced in one reset, so attached views drop all they knew of the old rows.
    beginResetModel();
    rows_.clear();
    const QList<PastMeeting> meetings = controller_.filteredPastMeetings();
    rows_.reserve(meetings.size());
    for (const PastMeeting& meeting : meetings) {
        rows_.push_back({meeting, controller_.searchSnippet(meeting)});
    }
    endResetModel();
}

// ---------------------------------------------------------------------------

MeetingHistoryDelegate::MeetingHistoryDelegate(QObject* parent)
    : QStyledItemDelegate(parent),
      titleFont_(titleFont()),
      smallFont_(smallFont()),
      titleMetrics_(titleFont_),
      smallMetrics_(smallFont_) {}

int MeetingHistoryDelegate::snippetHeight(const QString& snippet, int width) const {
    // Keyed by the snippet text; an entry measured at another width is laid out again and
    // replaced.
    const auto cached = snippetHeights_.constFind(snippet);
    if (cached != snippetHeights_.constEnd() && cached->first == width) return cached->second;
    // Every row is measured on each keystroke of the search, mostly with the
    // snippets of the keystroke before: each is laid out once per width.
    if (snippetHeights_.size() > 4096) snippetHeights_.clear();
    QTextLayout layout(snippet, smallFont_);
    const int height = layOutSnippet(layout, width);
    snippetHeights_.insert(snippet, {width, height});
    return height;
}

QSize MeetingHistoryDelegate::sizeHint(const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
    // For a title 17 high, details 13 high and a two-line snippet 26 high: 10 + 17 + 2 + 13 + 2 +
    // 26 + 10 + 1 = 81. The final pixel is the divider, which paint keeps out of the row's fill.
    int height = kRowInsetY + titleMetrics_.height() + 2 + detailsHeight();
    const QVariant snippet = index.data(MeetingHistoryModel::SnippetRole);
    if (snippet.isValid()) {
        const int width = textWidth(option.rect.width(),
                                    index.data(MeetingHistoryModel::ModeIconRole).toString());
        height += 2 + snippetHeight(snippet.toString(), width);
    }
    return {option.rect.width(), height + kRowInsetY + 1};
}

int MeetingHistoryDelegate::detailsHeight() const {
    // The speakers icon is 10 high, so the details line is never shorter than that.
    return std::max(smallMetrics_.height(), kSpeakersIcon);
}

void MeetingHistoryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    // Restored at the end, so the font, pen, clip and render hints set here don't carry into other
    // rows.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The bottom pixel is left for the divider drawn last.
    const QRect row = option.rect.adjusted(0, 0, 0, -1);
    // Under the pointer; a little deeper on the row the keyboard is on.
    if (option.state & QStyle::State_HasFocus) {
        painter->fillRect(row, rgba(0, 0, 0, 0.05));
    } else if (option.state & QStyle::State_MouseOver) {
        painter->fillRect(row, rgba(0, 0, 0, 0.025));
    }
    const QWidget* widget = option.widget;
    const QString modeIcon = index.data(MeetingHistoryModel::ModeIconRole).toString();

    // Right side.
    int right = row.right() - kRowInsetX + 1;
    // The right side fills from the edge inward: the chevron first, then the mode icon 10 to its
    // left, matching what textWidth subtracts.
    right -= kChevron;
    painter->drawPixmap(
        QPointF(right, row.center().y() - kChevron / 2.0 + 0.5),
        homeSymbol(QStringLiteral("chevron.right"), HomePalette::textTertiary(), kChevron, widget));
    if (!modeIcon.isEmpty()) {
        right -= 10 + kModeIcon;
        painter->drawPixmap(
            QPointF(right, row.center().y() - kModeIcon / 2.0 + 0.5),
            homeSymbol(modeIcon, withAlpha(HomePalette::accent(), 0.5), kModeIcon, widget));
    }

    const int left = row.left() + kRowInsetX;
    const int width = textWidth(row.width(), modeIcon);
    int y = row.top() + kRowInsetY;
    const QFontMetrics& title = titleMetrics_;
    painter->setFont(titleFont_);
    painter->setPen(HomePalette::textPrimary());
    // Long titles are cut at a word boundary to fit the text width.
    painter->drawText(
        QRect(left, y, width, title.height()), Qt::AlignLeft | Qt::AlignVCenter,
        elidedAtWord(index.data(Qt::DisplayRole).toString(), title, width));
    y += title.height() + 2;

    // Details line: pieces 4 apart, dots in the tertiary colour.
    const auto* model = qobject_cast<const MeetingHistoryModel*>(index.model());
    // The details are built from the meeting itself rather than from a role, so this delegate
    // expects the list's model to be a MeetingHistoryModel.
    const HistoryDetails details = historyDetails(model->meeting(index.row()));
    const QFontMetrics& small = smallMetrics_;
    const int lineHeight = detailsHeight();
    painter->setFont(smallFont_);
    int x = left;
    // Each piece is drawn in a rect one pixel wider than its advance so its last pixel is not
    // clipped, then x moves past it plus a gap of 4.
    auto piece = [&](const QString& text, const QColor& colour) {
        painter->setPen(colour);
        const int w = small.horizontalAdvance(text);
        painter->drawText(QRect(x, y, w + 1, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, text);
        x += w + 4;
    };
    for (qsizetype i = 0; i < details.pieces.size(); ++i) {
        if (i > 0) piece(QStringLiteral("\u00b7"), HomePalette::textTertiary());
        piece(details.pieces[i], HomePalette::textSecondary());
    }
    // The speaker count gets its own dot, then the icon and a 3-pixel gap before the number.
    if (details.speakers) {
        piece(QStringLiteral("\u00b7"), HomePalette::textTertiary());
        painter->drawPixmap(QPointF(x, y + (lineHeight - kSpeakersIcon) / 2.0),
                            homeSymbol(QStringLiteral("person.2"), HomePalette::textSecondary(),
                                       kSpeakersIcon, widget));
        x += kSpeakersIcon + 3;
        piece(QString::number(*details.speakers), HomePalette::textSecondary());
    }
    y += lineHeight;

    const QVariant snippet = index.data(MeetingHistoryModel::SnippetRole);
    if (snippet.isValid()) {
        y += 2;
        // Laid out again at the same width and font, so it breaks where snippetHeight measured it;
        // the clip keeps glyphs inside those lines.
        QTextLayout layout(snippet.toString(), smallFont_);
        const int height = layOutSnippet(layout, width);
        painter->setPen(HomePalette::textTertiary());
        painter->setClipRect(QRect(left, y, width, height));
        layout.draw(painter, QPointF(left, y));
        painter->setClipping(false);
    }

    // The divider under the row, set in as far as the search field above.
    painter->setRenderHint(QPainter::Antialiasing, false);
    // Antialiasing is off so the one-pixel line stays sharp; it is inset 20 at each side and drawn
    // in black at 0.05 alpha.
    painter->fillRect(QRect(option.rect.left() + kRowInsetX, option.rect.bottom(),
                            option.rect.width() - 2 * kRowInsetX, 1),
                      rgba(0, 0, 0, 0.1 * 0.5));
    painter->restore();
}

// ---------------------------------------------------------------------------

MeetingHistory::MeetingHistory(MeetingModeController& controller, MeetingTabState& state,
                               QWidget* parent)
    : QWidget(parent), controller_(controller), state_(state) {
    setObjectName(QStringLiteral("meetingHistory"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(20, 10, 20, 10);
    back_ = new FlatButton(QStringLiteral("Back"), this);
    back_->setFont(FontWeight::Medium, 12);
    back_->setSymbol(QStringLiteral("chevron.left"), 11);
    connect(back_, &QAbstractButton::clicked, this,
            [this] { state_.setShowMeetingHistory(false); });
    header->addWidget(back_);
    header->addStretch(1);
    QLabel* title = MeetingLook::label(QStringLiteral("Meeting History"), FontWeight::DemiBold, 14,
                                       HomePalette::textPrimary(), this);
    markHeading(title);
    header->addWidget(title);
    header->addStretch(1);
    // Balances the back button so that the title sits in the middle.
    header->addSpacing(std::max(50, back_->sizeHint().width()));
    column->addLayout(header);
    column->addWidget(MeetingLook::divider(0.2, this));

    search_ = MeetingLook::plainField(controller_.searchQuery(), FontWeight::Regular, 12,
                                      QStringLiteral("Search meetings"));
    search_->setPlaceholderText(QStringLiteral("Search meetings..."));
    auto* searchRow = new QWidget(this);
    auto* searchLayout = new QHBoxLayout(searchRow);
    searchLayout->setContentsMargins(0, 0, 0, 0);
    searchLayout->setSpacing(8);
    auto* glass = new QLabel(searchRow);
    glass->setPixmap(
        homeSymbol(QStringLiteral("magnifyingglass"), HomePalette::textSecondary(), 11, this));
    searchLayout->addWidget(glass);
    searchLayout->addWidget(search_, 1);
    clear_ = new FlatButton(QString(), searchRow);
    clear_->setSymbol(QStringLiteral("xmark.circle.fill"), 11);
    clear_->setColor(HomePalette::textTertiary());
    clear_->setAccessibleName(QStringLiteral("Clear search"));
    connect(clear_, &QAbstractButton::clicked, this,
            [this] { controller_.setSearchQuery(QString()); });
    searchLayout->addWidget(clear_);
    auto* searchFrame = new FieldFrame(searchRow, 7, QMargins(10, 6, 10, 6), this);
    auto* searchHolder = new QVBoxLayout();
    searchHolder->setContentsMargins(20, 10, 20, 8);
    searchHolder->addWidget(searchFrame);
    column->addLayout(searchHolder);
    // textEdited fires for the user's typing but not for setText, so mirroring the query back into
    // the field does not call setSearchQuery again.
    connect(search_, &QLineEdit::textEdited, &controller_, &MeetingModeController::setSearchQuery);

    // Pages go in as empty, no matches, then list; content() tells them apart by the current
    // widget.
    stack_ = new QStackedLayout();
    // Empty state.
    empty_ = new QWidget(this);
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(8);
    emptyColumn->addStretch(1);
    auto* clock = new QLabel(empty_);
    clock->setPixmap(homeSymbol(QStringLiteral("clock"), HomePalette::textTertiary(), 28, this));
    clock->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(clock);
    for (QLabel* text :
         {MeetingLook::label(QStringLiteral("No meetings yet"), FontWeight::Medium, 14,
                             HomePalette::textSecondary(), empty_),
          MeetingLook::label(QStringLiteral("Your meeting transcripts will appear here"),
                             FontWeight::Regular, 11, HomePalette::textTertiary(), empty_)}) {
        text->setAlignment(Qt::AlignCenter);
        emptyColumn->addWidget(text);
    }
    emptyColumn->addStretch(1);
    stack_->addWidget(empty_);
    // No matches.
    noMatches_ = new QWidget(this);
    auto* noMatchesColumn = new QVBoxLayout(noMatches_);
    noMatchesColumn->setContentsMargins(0, 20, 0, 20);
    QLabel* none = MeetingLook::label(QStringLiteral("No meetings found"), FontWeight::Regular, 12,
                                      HomePalette::textTertiary(), noMatches_);
    none->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    noMatchesColumn->addWidget(none);
    noMatchesColumn->addStretch(1);
    stack_->addWidget(noMatches_);
    // The list.
    model_ = new MeetingHistoryModel(controller_, this);
    list_ = new PaintedListView(this);
    list_->setObjectName(QStringLiteral("meetingHistoryList"));
    list_->setAccessibleName(QStringLiteral("Meeting History"));
    list_->setModel(model_);
    list_->setItemDelegate(new MeetingHistoryDelegate(list_));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    // Mouse tracking lets the delegate see State_MouseOver for the hover fill.
    list_->setMouseTracking(true);
    // Rows with a snippet are taller, so each row's size is asked for on its own.
    list_->setUniformItemSizes(false);
    list_->setCursor(Qt::PointingHandCursor);
    // Together with the transparent background, this lets the history's own ground show through
    // the list.
    list_->viewport()->setAutoFillBackground(false);
    list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    useOverlayScrollBar(list_);
    // A click, Return on the row the keyboard is on, or an assistive
    // technology's press opens the meeting.
    connect(list_, &QListView::clicked, this,
            [this](const QModelIndex& index) { openRow(index.row()); });
    connect(list_, &QListView::activated, this,
            [this](const QModelIndex& index) { openRow(index.row()); });
    list_->setRowPress([this](int row) { openRow(row); });
    stack_->addWidget(list_);
    column->addLayout(stack_, 1);

    connect(&controller_, &MeetingModeController::searchQueryChanged, this,
            &MeetingHistory::followQuery);
    connect(&controller_, &MeetingModeController::pastMeetingsChanged, this,
            &MeetingHistory::followQuery);
    // Run once now so the field, clear button, model and page match the controller from the start.
    followQuery();
}

MeetingHistory::Content MeetingHistory::content() const {
    if (stack_->currentWidget() == empty_) return Content::empty;
    if (stack_->currentWidget() == noMatches_) return Content::noMatches;
    return Content::list;
}

void MeetingHistory::openRow(int row) {
    // Rows outside the model are ignored, so a stale index does nothing.
    if (row < 0 || row >= model_->rowCount()) return;
    // The meeting is copied out of the model, then chosen before the history is hidden.
    const PastMeeting meeting = model_->meeting(row);
    state_.setSelectedPastMeeting(meeting);
    state_.setShowMeetingHistory(false);
}

bool MeetingHistory::focusMeeting(const QString& id, bool withRing) {
    // Only the list page can put the keyboard on a row; an id with no row also returns false.
    if (content() != Content::list) return false;
    for (int row = 0; row < model_->rowCount(); ++row) {
        if (model_->meeting(row).id != id) continue;
        list_->focusRow(row);
        if (withRing) focusWithRing(list_);
        return true;
    }
    return false;
}

void MeetingHistory::followQuery() {
    const QString& query = controller_.searchQuery();
    // Written only when different, so the field is not rewritten while it already holds the query
    // being typed.
    if (search_->text() != query) search_->setText(query);
    // The clear button shows only while there is a query to clear.
    clear_->setVisible(!query.isEmpty());
    model_->reload();
    // No meetings at all gives the empty page whatever the query; a query that matches nothing
    // gives the no-matches page; anything else, including an empty list with no query, shows the
    // list.
    if (controller_.pastMeetings().isEmpty()) {
        stack_->setCurrentWidget(empty_);
    } else if (model_->rowCount() == 0 && !query.isEmpty()) {
        stack_->setCurrentWidget(noMatches_);
    } else {
        stack_->setCurrentWidget(list_);
    }
}

}  // namespace pralo
