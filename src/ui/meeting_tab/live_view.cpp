/*
 * Shows a meeting while it runs. A header holds the status, elapsed time and segment count, a row
 * of speaker chips allows renaming, and a stacked content area starts on a listening waveform. On
 * the first segment that area switches either to a split view, with a bookmarkable transcript list
 * above a notes box, or, in transcription mode, to one running text. MeetingModeController is the
 * single source: its signals drive followSegments, followNames and the notes, and renames,
 * bookmarks and notes are written back to it. TranscriptModel mirrors the controller's segments
 * sorted by index, while TranscriptDelegate measures, paints and opens a selectable label per row.
 * MeetingTabState holds the speaker being renamed.
 */
#include "ui/meeting_tab/live_view.h"

#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "core/counted_text.h"
#include "meeting/meeting_mode_controller.h"
#include "surfaces/accessible_role.h"
#include "surfaces/keyboard_focus.h"
#include "ui/home/home_controls.h"
#include "ui/meeting_tab/live_waveform.h"
#include "ui/meeting_tab/meeting_tab_state.h"
#include "ui/meeting_tab/meeting_tab_style.h"
#include "ui/meeting_tab/painted_list_view.h"
#include "ui/meeting_tab/review_support.h"

namespace pralo {

namespace {

// Padding inside each transcript row on all four sides, in pixels; kAvatar is the row avatar's
// side and kChipAvatar the smaller avatar in the speaker chips.
constexpr int kRowPadding = 10;
constexpr int kAvatar = 28;
constexpr int kChipAvatar = 22;
constexpr int kStarSize = 10;
constexpr int kNotesIcon = 10;
// The Notes heading's inset, where the notes' text starts too.
constexpr int kNotesInset = 16;
constexpr int kNotesTextMargin = 1;

QFont nameFont() {
    return MeetingLook::font(FontWeight::DemiBold, 12);
}
QFont timeFont() {
    return MeetingLook::font(FontWeight::Regular, 10);
}
QFont rowTextFont() {
    return MeetingLook::font(FontWeight::Regular, 13);
}
// The text's width in a row `width` wide.
int rowTextWidth(int width) {
    // Both paddings, the avatar and a 10-pixel gap come off the row's width: a 400-pixel row
    // leaves 400 − 20 − 28 − 10 = 342 pixels for text. This is the same left edge that textRect
    // uses.
    return width - 2 * kRowPadding - kAvatar - 10;
}

// A speaker's avatar as a widget.
class AvatarWidget : public QWidget {
public:
    // The speaker is held by value, so the avatar keeps drawing the speaker as it was when the
    // chip was built.
    AvatarWidget(const Speaker& speaker, int size, QWidget* parent)
        : QWidget(parent), speaker_(speaker) {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        MeetingLook::paintAvatar(painter, QRectF(rect()), speaker_);
    }

private:
    Speaker speaker_;
};

// The notes' panel: a faint accent ground, and the focus ring round the notes
// box while it has the focus (the box lies on the panel with no outline of its
// own to wear it).
class NotesPanel : public QWidget {
public:
    // Room between the notes box and the ring drawn round it; the notes layout leaves this much,
    // plus one pixel, below the box.
    static constexpr int kRingRoom = 3;

    using QWidget::QWidget;
    void setBox(QWidget* box) { box_ = box; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), withAlpha(HomePalette::accent(), 0.02));
        // The ring is drawn from the box's geometry, which is in this panel's coordinates because
        // the box is laid out on the panel.
        if (!box_ || !focusIsWithin(this)) return;
        const QRectF around =
            QRectF(box_->geometry()).adjusted(-kRingRoom, -kRingRoom, kRingRoom, kRingRoom);
        paintFocusRing(painter, around, 6, HomePalette::bg());
    }

private:
    QWidget* box_ = nullptr;
};

// The recording dot.
class StatusDot : public QWidget {
public:
    // Fixed at 8 by 8 pixels and painted as a filled circle in the success colour with no outline.
    explicit StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(HomePalette::success());
        painter.drawEllipse(QRectF(rect()));
    }
};

}  // namespace

QString oneLineSpeakerName(const QString& typed) {
    // A name is one line: a run of blanks that holds a line break or a tab
    // (a pasted name, say) becomes one space; spaces typed are kept.
    QString name;
    name.reserve(typed.size());
    for (qsizetype i = 0; i < typed.size();) {
        if (!typed[i].isSpace()) {
            name += typed[i++];
            continue;
        }
        qsizetype end = i;
        bool spacesOnly = true;
        // spacesOnly becomes false at the first blank that is not a plain space, so a single tab
        // anywhere in a run collapses the whole run.
        for (; end < typed.size() && typed[end].isSpace(); ++end) {
            spacesOnly = spacesOnly && typed[end] == QLatin1Char(' ');
        }
        name += spacesOnly ? typed.mid(i, end - i) : QStringLiteral(" ");
        i = end;
    }
    // "Ann\n  Lee" gives "Ann Lee", "Ann  Lee" keeps both spaces, and the final trim drops blanks
    // at both ends. A name of only blanks becomes empty, which commitSpeakerRename treats as
    // removing the name.
    return name.trimmed();
}

QString segmentCountText(qsizetype count) {
    // Only exactly one takes the singular: 1 gives "1 segment", while 0 and 2 give "0 segments"
    // and "2 segments".
    return QString::number(count) + QStringLiteral(" segment") +
           (count == 1 ? QString() : QStringLiteral("s"));
}

QString spokenElapsedTime(double seconds) {
    using namespace Qt::StringLiterals;
    // Fractions are dropped, and a negative or NaN value counts as 0 because the comparison with 0
    // fails.
    const qint64 whole = seconds > 0 ? qint64(seconds) : 0;
    QStringList parts;
    if (const qint64 hours = whole / 3600) {
        parts << countedNoun(hours, "hour"_L1, "hours"_L1);
    }
    if (const qint64 minutes = whole / 60 % 60) {
        parts << countedNoun(minutes, "minute"_L1, "minutes"_L1);
    }
    // Zero units are left out, except that seconds are kept when nothing else was added. So 3725.9
    // gives hours 1, minutes 2 and seconds 5, 120 gives only minutes 2, and 0 gives seconds 0.
    if (const qint64 rest = whole % 60; rest > 0 || parts.isEmpty()) {
        parts << countedNoun(rest, "second"_L1, "seconds"_L1);
    }
    return parts.join(u' ');
}

// ---------------------------------------------------------------------------

TranscriptModel::TranscriptModel(MeetingModeController& controller, QObject* parent)
    : QAbstractListModel(parent), controller_(controller) {
    // sync fills the rows from the controller at once, so a model made in the middle of a meeting
    // starts with every segment it has.
    sync();
}

Qt::ItemFlags TranscriptModel::flags(const QModelIndex& index) const {
    // "Editable" only so that the row's text can be selected; nothing is written.
    return QAbstractListModel::flags(index) | Qt::ItemIsEditable;
}

int TranscriptModel::rowCount(const QModelIndex& parent) const {
    // A flat list: any valid parent has no rows under it.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant TranscriptModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const TranscriptSegment& segment = rows_[index.row()];
    switch (role) {
        case Qt::DisplayRole:
            return segment.text;
        case Qt::AccessibleTextRole:
            // Screen readers hear the speaker's current name, a colon, then the text, so a rename
            // is heard without the text changing.
            return controller_.speakerName(segment.speaker) + QStringLiteral(": ") + segment.text;
        case SegmentIdRole:
            return segment.id;
        case TimeRole:
            return minutesAndSeconds(segment.timestamp);
        case SpeakerNameRole:
            return controller_.speakerName(segment.speaker);
        case BookmarkedRole:
            // Bookmarks are keyed by segment index, not id, and are read from the controller on
            // each call, so a dataChanged is enough to redraw the stars.
            return controller_.bookmarks().contains(segment.index);
        default:
            return {};
    }
}

void TranscriptModel::sync() {
    const QList<TranscriptSegment>& segments = controller_.segments();
    // One more segment than shown, the shown ones all still there: insert it
    // where its index puts it.
    if (segments.size() == rows_.size() + 1) {
        const TranscriptSegment& added = segments.last();
        bool kept = true;
        // The quick pass assumes the earlier segments arrive in the same order as the rows.
        // Because rows_ holds one fewer, the loop checks every shown row against the controller's
        // first segments.
        for (qsizetype i = 0; i + 1 < segments.size() && kept; ++i) {
            // Rows are by index; the controller's list is by arrival, so
            // compare as sets of ids only when the orders differ.
            kept = rows_[i].id == segments[i].id;
        }
        // The fallback checks membership only, so the same ids in another order still count as
        // kept.
        if (!kept) {
            QSet<QUuid> shown;
            for (const TranscriptSegment& row : rows_) shown.insert(row.id);
            kept = true;
            for (qsizetype i = 0; i + 1 < segments.size() && kept; ++i) {
                kept = shown.contains(segments[i].id);
            }
        }
        if (kept) {
            // upper_bound places the new row after every row whose index is equal or smaller. With
            // rows indexed 1, 3, 5, a new index 4 goes to row 2, and a new 5 lands after the
            // existing 5.
            const auto at = std::upper_bound(
                rows_.begin(), rows_.end(), added.index,
                [](int index, const TranscriptSegment& row) { return index < row.index; });
            const int row = int(at - rows_.begin());
            beginInsertRows({}, row, row);
            rows_.insert(row, added);
            endInsertRows();
            return;
        }
    }
    // Every other change, such as several new segments, a removal or an id not shown, replaces all
    // rows and sorts them by index, the same order the insert path keeps.
    beginResetModel();
    rows_ = segments;
    sortSegmentsByIndex(rows_);
    endResetModel();
}

void TranscriptModel::refreshAll() {
    // A single dataChanged over every row, without changing the count. It is skipped when empty,
    // because index(-1) would be invalid.
    if (!rows_.isEmpty()) emit dataChanged(index(0), index(int(rows_.size()) - 1));
}

// ---------------------------------------------------------------------------

TranscriptDelegate::TranscriptDelegate(QObject* parent)
    : QStyledItemDelegate(parent),
      nameFont_(nameFont()),
      timeFont_(timeFont()),
      textFont_(rowTextFont()),
      nameMetrics_(nameFont_),
      textMetrics_(textFont_),
      headerHeight_(
          std::max({nameMetrics_.height(), QFontMetrics(timeFont_).height(), kStarSize})) {}

QRect TranscriptDelegate::starRect(const QRect& rowRect) const {
    // The star sits kRowPadding in from the right edge and is centred in the header line. The +1
    // is there because QRect::right() is one less than left plus width.
    return {rowRect.right() - kRowPadding - kStarSize + 1,
            rowRect.top() + kRowPadding + (headerHeight_ - kStarSize) / 2, kStarSize, kStarSize};
}

QSize TranscriptDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    int width = option.rect.width();
    // A list asks with a different width when it lays its rows out than when
    // it places one, yet paints every row as wide as its viewport inside the
    // spacing: rows are measured at that width, so that each painted row
    // holds all its text and the gaps stay even.
    if (const auto* list = qobject_cast<const QListView*>(option.widget))
        width = list->viewport()->width() - 2 * list->spacing();
    // With a 600-pixel viewport and spacing 5, every row is measured 590 pixels wide, whatever
    // width the option carried.
    return {width, rowHeight(index, width)};
}

int TranscriptDelegate::rowHeight(const QModelIndex& index, int rowWidth) const {
    const QUuid id = index.data(TranscriptModel::SegmentIdRole).toUuid();
    const auto cached = heights_.constFind(id);
    // Heights are cached per segment id, together with the width they were measured at; a
    // different width is measured again and replaces the entry.
    if (cached != heights_.constEnd() && cached->first == rowWidth) return cached->second;
    // The 100000-pixel height only leaves room for wrapping, so the wrapped text decides the
    // height. The width is kept at least 1 so that a very narrow row still measures.
    const QRect text = textMetrics_.boundingRect(
        QRect(0, 0, std::max(1, rowTextWidth(rowWidth)), 100000), Qt::TextWordWrap | Qt::AlignLeft,
        index.data(Qt::DisplayRole).toString());
    // The height is the padding above and below plus the larger of the avatar and header + 4 +
    // text. A 16-pixel header with two 18-pixel lines gives 20 + max(28, 56) = 76.
    const int height = 2 * kRowPadding + std::max(kAvatar, headerHeight_ + 4 + text.height());
    heights_.insert(id, {rowWidth, height});
    return height;
}

void TranscriptDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const auto* model = qobject_cast<const TranscriptModel*>(index.model());
    // Only rows of a TranscriptModel are painted; a row from any other model draws nothing.
    if (!model) return;
    const TranscriptSegment& segment = model->segment(index.row());
    const bool bookmarked = index.data(TranscriptModel::BookmarkedRole).toBool();
    const QRect row = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QColor orange = MeetingLook::orange();
    // Bookmarked rows swap the card border and ground for an orange outline at 20% and an orange
    // fill at 4%.
    painter->setPen(QPen(bookmarked ? withAlpha(orange, 0.2) : HomePalette::cardBorder(), 1));
    painter->setBrush(bookmarked ? withAlpha(orange, 0.04) : HomePalette::bgCard());
    // The half-pixel inset puts the 1-pixel pen on whole pixels inside the row.
    painter->drawRoundedRect(QRectF(row).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);

    const QRect inner = row.adjusted(kRowPadding, kRowPadding, -kRowPadding, -kRowPadding);
    MeetingLook::paintAvatar(*painter, QRectF(inner.left(), inner.top(), kAvatar, kAvatar),
                             segment.speaker);
    const int left = inner.left() + kAvatar + 10;
    const int header = headerHeight_;

    // Header: name, time, then the star at the right.
    const QRect star = starRect(row);
    const QFontMetrics& nameMetrics = nameMetrics_;
    const QString name = index.data(TranscriptModel::SpeakerNameRole).toString();
    // The name gets the space from the text column's left edge to 6 pixels before the star, and
    // elidedAtWord shortens it to fit.
    const int nameSpace = star.left() - 6 - left;
    const QString shownName = elidedAtWord(name, nameMetrics, nameSpace);
    painter->setFont(nameFont_);
    painter->setPen(MeetingLook::speakerColor(segment.speaker.color));
    const int nameWidth = nameMetrics.horizontalAdvance(shownName);
    painter->drawText(QRect(left, inner.top(), nameWidth + 1, header),
                      Qt::AlignLeft | Qt::AlignVCenter, shownName);
    painter->setFont(timeFont_);
    painter->setPen(HomePalette::textTertiary());
    const int timeLeft = left + nameWidth + 6;
    // The time is drawn only when some room is left after the name and before a 6-pixel gap at the
    // star, so a long name hides it.
    if (timeLeft < star.left() - 6) {
        painter->drawText(QRect(timeLeft, inner.top(), star.left() - 6 - timeLeft, header),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(TranscriptModel::TimeRole).toString());
    }
    // The icon and its colour follow the bookmark; StarClickFilter hit-tests the same starRect.
    painter->drawPixmap(
        star.topLeft(),
        homeSymbol(bookmarked ? QStringLiteral("star.fill") : QStringLiteral("star"),
                   bookmarked ? orange : HomePalette::textTertiary(), kStarSize, option.widget));

    painter->setFont(textFont_);
    painter->setPen(HomePalette::textPrimary());
    // The row being read has its text in the selectable label instead (the
    // view marks it as edited only while the view itself has the focus).
    if (index != editing_) {
        painter->drawText(textRect(row), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                          segment.text);
    }
    painter->restore();
}

QRect TranscriptDelegate::textRect(const QRect& rowRect) const {
    const QRect inner = rowRect.adjusted(kRowPadding, kRowPadding, -kRowPadding, -kRowPadding);
    const int left = inner.left() + kAvatar + 10;
    const int top = inner.top() + headerHeight_ + 4;
    // This is the same area that rowHeight measured for the text, so the label and the painted
    // text line up. The +1s turn QRect's right and bottom into a width and height.
    return {left, top, inner.right() + 1 - left, inner.bottom() + 1 - top};
}

QWidget* TranscriptDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                          const QModelIndex& index) const {
    QLabel* label = MeetingLook::selectableText(textFont_, HomePalette::textPrimary(), parent);
    label->setObjectName(QStringLiteral("segmentText"));
    // The keyboard stays with the list (its ring, its arrows, its Tab stop):
    // the text is there for the pointer to select, and the list copies it.
    if (QWidget* list = parent ? parent->parentWidget() : nullptr) label->setFocusProxy(list);
    // editing_ is set inside a const method so that paint can leave this row's text to the label
    // until destroyEditor clears it.
    editing_ = index;
    return label;
}

void TranscriptDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
    // It is cleared only when the editor being destroyed belongs to the remembered row, so a late
    // destroy of an older editor does not unmark the newer one.
    if (index == editing_) editing_ = QPersistentModelIndex();
    QStyledItemDelegate::destroyEditor(editor, index);
}

void TranscriptDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* label = qobject_cast<QLabel*>(editor)) label->setText(index.data().toString());
}

void TranscriptDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                              const QModelIndex&) const {
    // The label covers exactly the text area that paint would otherwise fill.
    editor->setGeometry(textRect(option.rect));
}

// ---------------------------------------------------------------------------

LiveView::LiveView(MeetingModeController& controller, MeetingTabState& state,
                   std::function<void()> onStopMeeting, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      state_(state),
      transcriptionMode_(controller.meetingMode() == MeetingMode::transcription) {
    setObjectName(QStringLiteral("meetingLiveView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto* header = new QHBoxLayout();
    header->setContentsMargins(20, 12, 20, 12);
    auto* statusGroup = new QHBoxLayout();
    statusGroup->setSpacing(8);
    dot_ = new StatusDot(this);
    pulse_ = new PulseEffect(dot_);
    statusGroup->addWidget(dot_);
    // The mode is read once at construction, so the status, the hint and the stop button's title
    // stay as first set.
    status_ = MeetingLook::label(
        transcriptionMode_ ? QStringLiteral("Transcribing") : QStringLiteral("Recording"),
        FontWeight::DemiBold, 13, HomePalette::success(), this);
    // Where the user is, said when the view comes: "Recording".
    markHeading(status_);
    statusGroup->addWidget(status_);
    header->addLayout(statusGroup);
    header->addStretch(1);
    elapsed_ = MeetingLook::label(controller_.formattedElapsedTime(), FontWeight::Bold, 18,
                                  HomePalette::textPrimary(), this);
    elapsed_->setFont(styleFont(FontWeight::Bold, 18, true));
    elapsed_->setAccessibleName(QStringLiteral("Elapsed time"));
    // Its value is the meeting's time, read whenever asked, and in words as
    // its description; it is not told at every tick.
    exposeAsValue(elapsed_, [this] { return controller_.elapsedTime(); });
    // The description is set here and then changed only when the shown time changes; see the
    // elapsedTimeChanged handler below.
    elapsed_->setAccessibleDescription(spokenElapsedTime(controller_.elapsedTime()));
    header->addWidget(elapsed_);
    header->addStretch(1);
    count_ =
        MeetingLook::label(QString(), FontWeight::Regular, 11, HomePalette::textSecondary(), this);
    header->addWidget(count_);
    // The time sits midway: both sides take the same width.
    column->addLayout(header);
    column->addWidget(MeetingLook::divider(0.3, this));

    // Speaker chips.
    chips_ = new QWidget(this);
    chipsLayout_ = new QHBoxLayout(chips_);
    chipsLayout_->setContentsMargins(20, 8, 20, 8);
    chipsLayout_->setSpacing(12);
    column->addWidget(chips_);
    chipsDivider_ = MeetingLook::divider(0.3, this);
    column->addWidget(chipsDivider_);
    // The chips and their divider start hidden; rebuildChips shows them once there are at least
    // two speakers.
    chips_->hide();
    chipsDivider_->hide();

    // Content.
    stack_ = new QStackedWidget(this);
    listening_ = new QWidget(stack_);
    auto* listeningColumn = new QVBoxLayout(listening_);
    listeningColumn->setSpacing(10);
    listeningColumn->addStretch(1);
    // The waveform starts from seven zero levels until the controller reports audio.
    waveform_ = new LiveWaveformView(QList<float>(7, 0.0f), 7, HomePalette::accent(), listening_);
    waveform_->setFixedSize(120, 40);
    listeningColumn->addWidget(waveform_, 0, Qt::AlignHCenter);
    QLabel* listeningLabel = MeetingLook::label(QStringLiteral("Listening..."), FontWeight::Medium,
                                                14, HomePalette::textSecondary(), listening_);
    listeningColumn->addWidget(listeningLabel, 0, Qt::AlignHCenter);
    hint_ = MeetingLook::label(transcriptionMode_
                                   ? QStringLiteral("Text appears in near real-time")
                                   : QStringLiteral("Segments appear after pauses in speech"),
                               FontWeight::Regular, 11, HomePalette::textTertiary(), listening_);
    listeningColumn->addWidget(hint_, 0, Qt::AlignHCenter);
    listeningColumn->addStretch(1);
    stack_->addWidget(listening_);
    column->addWidget(stack_, 1);
    // The waveform is the context, so the connection ends when the listening page is deleted. The
    // null test covers the gap after showContent clears waveform_ and before that deferred
    // deletion happens.
    connect(&controller_, &MeetingModeController::audioLevelChanged, waveform_, [this] {
        if (waveform_) waveform_->setLevel(controller_.audioLevel());
    });

    // Bottom bar.
    column->addWidget(MeetingLook::divider(0.3, this));
    auto* bottom = new QHBoxLayout();
    bottom->setContentsMargins(20, 10, 20, 10);
    bottom->setSpacing(12);
    stop_ = new FlatButton(
        transcriptionMode_ ? QStringLiteral("Stop Transcription") : QStringLiteral("Stop Meeting"),
        this);
    stop_->setFont(FontWeight::DemiBold, 12);
    stop_->setColor(HomePalette::accentText());
    stop_->setSymbol(QStringLiteral("stop.fill"), 9);
    stop_->setFill(withAlpha(MeetingLook::red(), 0.85), 6);
    stop_->setPadding(QMargins(14, 6, 14, 6));
    // onStopMeeting may be empty, in which case the click does nothing.
    connect(stop_, &QAbstractButton::clicked, this, [onStopMeeting] {
        if (onStopMeeting) onStopMeeting();
    });
    bottom->addWidget(stop_);
    bottom->addStretch(1);
    copyAll_ = new FlatButton(QStringLiteral("Copy All"), this);
    copyAll_->setFont(FontWeight::Medium, 12);
    // Copies the controller's whole plain transcript, whatever is on screen; followSegments
    // enables the button only while there is at least one segment.
    connect(copyAll_, &QAbstractButton::clicked, this,
            [this] { copyToPasteboard(controller_.plainTranscript()); });
    bottom->addWidget(copyAll_);
    column->addLayout(bottom);

    // The text is compared first, so the label and its spoken description change only when the
    // formatted time does, not at every signal.
    connect(&controller_, &MeetingModeController::elapsedTimeChanged, elapsed_, [this] {
        const QString text = controller_.formattedElapsedTime();
        if (elapsed_->text() == text) return;
        elapsed_->setText(text);
        elapsed_->setAccessibleDescription(spokenElapsedTime(controller_.elapsedTime()));
    });
    connect(&controller_, &MeetingModeController::segmentsChanged, this, &LiveView::followSegments);
    connect(&controller_, &MeetingModeController::speakerNamesChanged, this,
            &LiveView::followNames);
    connect(&controller_, &MeetingModeController::bookmarksChanged, this, [this] {
        if (model_) model_->refreshAll();
    });
    // Any change of the speaker being renamed (a start or a commit) rebuilds the chips, so the
    // field appears or goes.
    connect(&state_, &MeetingTabState::editingSpeakerIdChanged, this, &LiveView::rebuildChips);
    // The first call sets the count, the copy button and the chips for a meeting already under
    // way, and may switch straight to the split view or the running text.
    followSegments();
}

FlatButton* LiveView::chipName(int speakerId) const {
    for (FlatButton* button : chips_->findChildren<FlatButton*>()) {
        // Matching is on the speakerId property, which name buttons and the rename field both
        // carry, but only FlatButtons are searched.
        if (button->property("speakerId").toInt() == speakerId) return button;
    }
    return nullptr;
}

void LiveView::beginSpeakerRename(const Speaker& speaker) {
    // The name is stored before the id because setting the id rebuilds the chips, and the new
    // field is filled from the stored name; the other order would show a stale name.
    state_.setEditingSpeakerName(controller_.speakerNames().value(speaker.id));
    state_.setEditingSpeakerId(speaker.id);
}

void LiveView::commitSpeakerRename() {
    const std::optional<int> id = state_.editingSpeakerId();
    if (!id) return;
    // Blank runs are cleaned first, so a pasted multi-line name is stored as one line.
    const QString name = oneLineSpeakerName(state_.editingSpeakerName());
    SpeakerNames names = controller_.speakerNames();
    // A name that is empty after cleaning removes the speaker's entry instead of storing an empty
    // name.
    if (name.isEmpty()) {
        names.remove(*id);
    } else {
        names.insert(*id, name);
    }
    controller_.setSpeakerNames(names);
    // Clearing the id ends the edit, and the resulting rebuild puts a name button back in place of
    // the field.
    state_.setEditingSpeakerId(std::nullopt);
}

namespace {

// Watches the list's viewport and swallows left-button press, double-click and release within 4
// pixels of a row's star, so they neither change the current row nor reach the list; only the
// release toggles.
class StarClickFilter : public QObject {
public:
    // Parented to the viewport, so the filter is deleted along with it.
    StarClickFilter(QListView* list, std::function<void(int)> onStar)
        : QObject(list->viewport()), list_(list), onStar_(std::move(onStar)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (watched != list_->viewport() ||
            (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
             type != QEvent::MouseButtonRelease)) {
            return false;
        }
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        const QModelIndex index = list_->indexAt(at);
        auto* delegate = qobject_cast<TranscriptDelegate*>(list_->itemDelegate());
        if (!index.isValid() || !delegate || mouse->button() != Qt::LeftButton ||
            !delegate->starRect(list_->visualRect(index)).adjusted(-4, -4, 4, 4).contains(at)) {
            return false;
        }
        // The press and double-click are consumed as well, so the list never sees part of a star
        // click.
        if (type == QEvent::MouseButtonRelease) onStar_(index.row());
        return true;
    }

private:
    QListView* list_;
    std::function<void(int)> onStar_;
};

}  // namespace

void watchTranscriptStars(QListView* list, std::function<void(int row)> onStar) {
    // The filter is owned by the viewport it is installed on.
    list->viewport()->installEventFilter(new StarClickFilter(list, onStar));
    // Assistive technologies see each row's star as a button.
    if (auto* painted = qobject_cast<PaintedListView*>(list)) {
        // Each row reports one accessible part at the star's rectangle, checked while bookmarked.
        // Activating it calls the same onStar as a click, and the part number is ignored because
        // there is only one.
        painted->setRowParts(
            [painted](int row) -> QList<PaintedListView::Part> {
                auto* delegate = qobject_cast<TranscriptDelegate*>(painted->itemDelegate());
                if (!delegate) return {};
                const QModelIndex index = painted->model()->index(row, 0);
                return {{QStringLiteral("Bookmark"), delegate->starRect(painted->visualRect(index)),
                         index.data(TranscriptModel::BookmarkedRole).toBool()}};
            },
            [onStar](int row, int) { onStar(row); });
    }
}

void setUpTranscriptList(QListView* list, TranscriptModel* model, std::function<void(int)> onStar) {
    list->setModel(model);
    // The delegate is parented to the list and lives as long as it does.
    list->setItemDelegate(new TranscriptDelegate(list));
    watchTranscriptStars(list, std::move(onStar));
    list->setFrameShape(QFrame::NoFrame);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No row is ever selected; the current row is instead marked by its open label.
    list->setSelectionMode(QAbstractItemView::NoSelection);
    // The row that becomes current opens its text for selecting (the model
    // marks rows editable for that alone).
    list->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::DoubleClicked);
    // Both the viewport and the list are made transparent so that the tab's ground shows between
    // the painted rows.
    list->viewport()->setAutoFillBackground(false);
    list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
}

void toggleBookmarkAt(MeetingModeController& controller, const TranscriptModel& model, int row) {
    // Rows out of range are ignored.
    if (row < 0 || row >= model.rowCount()) return;
    const int index = model.segment(row).index;
    Bookmarks bookmarks = controller.bookmarks();
    // remove reports whether the index was there, so one call either clears an existing bookmark
    // or falls through to add a new one. The whole set is written back, and bookmarksChanged then
    // repaints the rows.
    if (!bookmarks.remove(index)) bookmarks.insert(index);
    controller.setBookmarks(bookmarks);
}

void LiveView::toggleBookmark(int row) {
    if (model_) toggleBookmarkAt(controller_, *model_, row);
}

void LiveView::followSegments() {
    const QList<TranscriptSegment>& segments = controller_.segments();
    const qsizetype count = segments.size();
    count_->setText(segmentCountText(count));
    copyAll_->setEnabled(count > 0);

    // The content leaves the listening state once, at the first segment; after that content_ is no
    // longer listening.
    if (count > 0 && content_ == Content::listening) {
        showContent(transcriptionMode_ ? Content::transcriptionText : Content::split);
    }
    // model_ exists only after showContent has run. sync then inserts the new row or resets the
    // list.
    if (model_) model_->sync();

    // Chips change only when a new speaker appears.
    QList<int> speakers;
    // In transcription mode the chip speakers are fixed once known; in meeting mode they are
    // recomputed from the segments each time.
    if (!transcriptionMode_ || chipSpeakers_.isEmpty()) {
        for (const Speaker& speaker : uniqueSpeakers(segments)) speakers << speaker.id;
    } else {
        speakers = chipSpeakers_;
    }
    // The chips are rebuilt only when the id list changes in value or order, so segments from
    // known speakers leave the chips, and any rename under way, alone.
    if (speakers != chipSpeakers_) {
        chipSpeakers_ = speakers;
        rebuildChips();
    }

    if (count != shownCount_) {
        // A negative shownCount_ marks the first call, which records the count without scrolling.
        const bool first = shownCount_ < 0;
        shownCount_ = count;
        // What the keyboard is reading stays where it is.
        if (!first && count > 0) {
            // Only a list or text without the keyboard is moved to the newest segment.
            if (list_ && !list_->hasFocus()) scrollTranscriptToEnd(list_, 300);
            if (text_ && !text_->hasFocus()) scrollTranscriptToEnd(text_, 150);
        }
    }
}

void LiveView::followNames() {
    // Both the rows and the chips show speaker names, so both are redrawn.
    if (model_) model_->refreshAll();
    rebuildChips();
}

void LiveView::rebuildChips() {
    // The keyboard in the row (on a name, or in the rename field) stays there,
    // on what takes the place of what it was on.
    QWidget* focus = QApplication::focusWidget();
    // Focus counts as in the chips when the focused widget is anywhere under chips_.
    const bool hadFocus = focus && chips_->isAncestorOf(focus);
    // Keeps whether the focus showed a ring, so the widget that replaces it gets a ring too, or
    // plain focus otherwise.
    const bool ringed = hadFocus && (showsFocusRing(focus) || focusIsWithin(focus->parentWidget()));
    // Name buttons and the rename field both carry speakerId, which identifies what should take
    // the focus next.
    const int focusSpeaker = hadFocus ? focus->property("speakerId").toInt() : -1;
    // Chips show only when at least two speakers are listed.
    const bool show = chipSpeakers_.size() >= 2;
    chips_->setVisible(show);
    chipsDivider_->setVisible(show);
    // Cleared first, so renameField_ is null whenever no field is built below.
    renameField_ = nullptr;
    // takeAt(0) repeats until the layout is empty, the trailing stretch included; the stretch has
    // no widget, so it is only deleted.
    while (QLayoutItem* item = chipsLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // The rename field may be the one sending the signal that led here.
            widget->hide();
            // Taken off chips_ at once, so chipName and orderTabStops no longer find old chips
            // still waiting for deleteLater.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    if (!show) return;
    // Chips are built from the speakers in the controller's current segments, one chip each.
    for (const Speaker& speaker : uniqueSpeakers(controller_.segments())) {
        auto* chip = new QWidget(chips_);
        auto* row = new QHBoxLayout(chip);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(new AvatarWidget(speaker, kChipAvatar, chip));
        // The speaker being renamed gets a field holding the name typed so far. Typing writes back
        // to the state, and Enter commits.
        if (state_.editingSpeakerId() == speaker.id) {
            QLineEdit* field = MeetingLook::plainField(
                state_.editingSpeakerName(), FontWeight::Medium, 11, QStringLiteral("Name"), chip);
            field->setPlaceholderText(QStringLiteral("Name"));
            connect(field, &QLineEdit::textEdited, &state_,
                    &MeetingTabState::setEditingSpeakerName);
            connect(field, &QLineEdit::returnPressed, this, &LiveView::commitSpeakerRename);
            field->setFixedWidth(70);
            auto* frame = new FieldFrame(field, 4, QMargins(4, 2, 4, 2), chip,
                                         withAlpha(HomePalette::accent(), 0.3));
            frame->setObjectName(QStringLiteral("renameFrame"));
            row->addWidget(frame);
            renameField_ = field;
            field->setProperty("speakerId", speaker.id);
            // The new field always takes the focus, with a ring only when the old focus had one.
            if (ringed) {
                focusWithRing(field);
            } else {
                field->setFocus();
            }
        } else {
            auto* name = new FlatButton(controller_.speakerName(speaker), chip);
            name->setFont(FontWeight::Medium, 11);
            name->setColor(HomePalette::textPrimary());
            name->setProperty("speakerId", speaker.id);
            name->setToolTip(QStringLiteral("Rename"));
            connect(name, &QAbstractButton::clicked, this,
                    [this, speaker] { beginSpeakerRename(speaker); });
            row->addWidget(name);
        }
        chipsLayout_->addWidget(chip);
    }
    chipsLayout_->addStretch(1);
    // The chips' widgets are all new, so the tab order is rebuilt.
    orderTabStops();
    // Without a field, the focus goes back to the same speaker's name button; if that speaker is
    // gone, the focus is left alone.
    if (hadFocus && !renameField_) {
        if (FlatButton* name = chipName(focusSpeaker)) {
            if (ringed) {
                focusWithRing(name);
            } else {
                name->setFocus(Qt::OtherFocusReason);
            }
        }
    }
}

void LiveView::showContent(Content content) {
    // followSegments calls this once, on the first segment, with the content for the meeting's
    // mode.
    content_ = content;
    if (content == Content::split) {
        split_ = new QWidget(stack_);
        auto* splitColumn = new QVBoxLayout(split_);
        splitColumn->setContentsMargins(0, 0, 0, 0);
        splitColumn->setSpacing(0);
        // The model is parented to split_ and is deleted with it.
        model_ = new TranscriptModel(controller_, split_);
        auto* list = new PaintedListView(split_);
        // Viewport margins of 15 pixels at the sides and 7 at top and bottom, plus list spacing of
        // 5 round each row; sizeHint subtracts that spacing from the width.
        list->setViewportMargins(15, 7, 15, 7);
        list_ = list;
        list_->setObjectName(QStringLiteral("liveTranscriptList"));
        list_->setAccessibleName(QStringLiteral("Transcript"));
        // A star click toggles the bookmark of the segment in that row.
        setUpTranscriptList(list_, model_, [this](int row) { toggleBookmark(row); });
        list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        list_->setSpacing(5);
        useOverlayScrollBar(list_);
        // With stretch factors 6 and 4, the transcript takes 60% of the spare height and the notes
        // 40%.
        splitColumn->addWidget(list_, 6);
        splitColumn->addWidget(MeetingLook::divider(0.3, split_));

        auto* notesPanel = new NotesPanel(split_);
        notesPanel->setObjectName(QStringLiteral("notesPanel"));
        auto* notesColumn = new QVBoxLayout(notesPanel);
        notesColumn->setContentsMargins(0, 0, 0, 0);
        notesColumn->setSpacing(4);
        auto* heading = new QHBoxLayout();
        heading->setContentsMargins(kNotesInset, 6, kNotesInset, 0);
        heading->setSpacing(4);
        auto* noteIcon = new QLabel(notesPanel);
        noteIcon->setObjectName(QStringLiteral("notesIcon"));
        noteIcon->setPixmap(homeSymbol(QStringLiteral("note.text"), HomePalette::textSecondary(),
                                       kNotesIcon, this));
        heading->addWidget(noteIcon);
        heading->addWidget(MeetingLook::label(QStringLiteral("Notes"), FontWeight::DemiBold, 11,
                                              HomePalette::textSecondary(), notesPanel));
        heading->addStretch(1);
        notesColumn->addLayout(heading);
        notes_ = new QPlainTextEdit(notesPanel);
        notes_->setFrameShape(QFrame::NoFrame);
        notes_->setFont(MeetingLook::font(FontWeight::Regular, 12));
        notes_->setPlaceholderText(
            QStringLiteral("Jot notes here... AI will enhance them after the meeting"));
        notes_->setAccessibleName(QStringLiteral("Notes"));
        // Tab goes on to the next control, as from every other field; notes
        // have no use for a tab character.
        notes_->setTabChangesFocus(true);
        notes_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
        QPalette notesPalette = notes_->palette();
        notesPalette.setColor(QPalette::PlaceholderText, HomePalette::textTertiary());
        notes_->setPalette(notesPalette);
        // The document margin of 1 pixel is the kNotesTextMargin that the notes layout subtracts
        // from its left inset.
        notes_->document()->setDocumentMargin(kNotesTextMargin);
        makeSteadyTextBox(notes_, homeScrollBarLook());
        // Starts from the notes the controller already holds.
        notes_->setPlainText(controller_.userNotes());
        // Every edit is written to the controller as it is made.
        connect(notes_, &QPlainTextEdit::textChanged, this,
                [this] { controller_.setUserNotes(notes_->toPlainText()); });
        // The comparison keeps the controller's echo of this box's own edit from calling
        // setPlainText, which would reset the cursor; only a change made elsewhere replaces the
        // text.
        connect(&controller_, &MeetingModeController::userNotesChanged, notes_, [this] {
            if (notes_->toPlainText() != controller_.userNotes()) {
                notes_->setPlainText(controller_.userNotes());
            }
        });
        auto* notesHolder = new QHBoxLayout();
        // The text starts under the heading's icon; the box itself (and its
        // scroll bar) keeps its narrower inset on the right. Below it, room
        // for its focus ring.
        notesHolder->setContentsMargins(kNotesInset - kNotesTextMargin, 0, 12,
                                        NotesPanel::kRingRoom + 1);
        // The left margin is 16 − 1 = 15, so with the 1-pixel document margin the text begins at
        // 16 pixels, under the heading. The bottom margin is 3 + 1 = 4 pixels.
        notesHolder->addWidget(notes_);
        notesPanel->setBox(notes_);
        notesColumn->addLayout(notesHolder, 1);
        splitColumn->addWidget(notesPanel, 4);
        stack_->addWidget(split_);
        stack_->setCurrentWidget(split_);
    } else if (content == Content::transcriptionText) {
        text_ = MeetingLook::transcriptText(QStringLiteral("transcriptText"), stack_);
        // The segments in chunk order behind the running text.
        model_ = new TranscriptModel(controller_, text_);
        // New rows are spliced into the text at their place, and a reset rebuilds it whole.
        connect(model_, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex&, int first, int) { insertTranscriptionRow(first); });
        connect(model_, &QAbstractItemModel::modelReset, this, &LiveView::resetTranscriptionText);
        // Fills the text with the segments already present before the view switches to it.
        resetTranscriptionText();
        stack_->addWidget(text_);
        stack_->setCurrentWidget(text_);
    }
    // The waveform is gone with the listening state.
    stack_->removeWidget(listening_);
    // Deleted later, while waveform_ is cleared at once so that the audio-level handler stops
    // using it.
    listening_->deleteLater();
    waveform_ = nullptr;
    hint_ = nullptr;
    orderTabStops();
}

void LiveView::orderTabStops() {
    QList<QWidget*> stops;
    // Chip parts come first, in layout order, and only widgets that take Tab focus count.
    for (int i = 0; i < chipsLayout_->count(); ++i) {
        QWidget* chip = chipsLayout_->itemAt(i)->widget();
        if (!chip) continue;
        for (QWidget* part : chip->findChildren<QWidget*>()) {
            if (part->focusPolicy() & Qt::TabFocus) stops << part;
        }
    }
    // The list and notes exist only in the split view and the text only in transcription mode, so
    // null ones are skipped.
    for (QWidget* part : {static_cast<QWidget*>(list_), static_cast<QWidget*>(notes_),
                          static_cast<QWidget*>(text_)}) {
        if (part) stops << part;
    }
    stops << stop_ << copyAll_;
    // Each stop is chained to the next: chips, then list, notes or text, then Stop and Copy All.
    for (qsizetype i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

void LiveView::insertTranscriptionRow(int row) {
    const QList<TranscriptSegment>& rows = model_->rows();
    // Where the row's text goes in the running text: after each earlier text
    // and its space. A late segment lands in its place and nothing scrolls.
    qsizetype at = 0;
    // The running text is the rows joined by single spaces, so at − 1 is where the previous row's
    // text ends.
    for (int i = 0; i < row; ++i) at += rows[i].text.size() + 1;
    QTextCursor cursor(text_->document());
    // The first row goes at the start, followed by a space when later rows exist; other rows go
    // after the previous row with a space before them. With rows "a", "c", "bb", inserting row 1
    // puts " c" after "a", giving "a c bb".
    if (row == 0) {
        cursor.setPosition(0);
        cursor.insertText(rows.size() == 1 ? rows[0].text : rows[0].text + QLatin1Char(' '));
    } else {
        cursor.setPosition(int(at - 1));
        cursor.insertText(QLatin1Char(' ') + rows[row].text);
    }
    // The transcript look is applied when the first text arrives, as resetTranscriptionText does
    // after each rebuild.
    if (rows.size() == 1) MeetingLook::setTranscriptLook(text_);
}

void LiveView::resetTranscriptionText() {
    // Replaced whole (a text changed in place): read on where the reader was.
    QScrollBar* bar = text_->verticalScrollBar();
    // The scroll position is saved before setPlainText and restored after, since replacing the
    // text would move it.
    const int kept = bar->value();
    text_->setPlainText(transcriptSegmentTexts(model_->rows()).join(QLatin1Char(' ')));
    MeetingLook::setTranscriptLook(text_);
    bar->setValue(kept);
}

}  // namespace pralo
