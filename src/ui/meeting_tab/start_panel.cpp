#include "ui/meeting_tab/start_panel.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <QApplication>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "core/time_service.h"
#include "meeting/meeting_mode_controller.h"
#include "surfaces/accessible_role.h"
#include "ui/home/home_controls.h"
#include "ui/meeting_tab/meeting_tab_state.h"
#include "ui/meeting_tab/meeting_tab_style.h"

namespace pralo {

namespace {

constexpr int kMaxRecent = 3;
constexpr int kRecentModeIcon = 10;
constexpr int kRecentChevron = 9;
constexpr int kSpeakerIcon = 11;

// The symbol of each template's chip.
QString chipSymbol(MeetingTemplate meetingTemplate) {
    return icon(meetingTemplate);
}

void styleChip(FlatButton* chip, bool selected, const QColor& selectedFill,
               const QColor& selectedText) {
    chip->setColor(selected ? selectedText : HomePalette::textSecondary());
    chip->setFill(selected ? selectedFill : HomePalette::bgCard(), 6);
}

// The chip row's edge cue, shown where chips lie past that edge of the row: a
// fade into the page and a round chevron button that brings them in.
constexpr int kCueWidth = 28;
constexpr int kCueButton = 18;

class ChipRowCue : public QAbstractButton {
public:
    ChipRowCue(bool leading, QWidget* parent) : QAbstractButton(parent), leading_(leading) {
        setObjectName(leading ? QStringLiteral("chipRowBack") : QStringLiteral("chipRowMore"));
        setAccessibleName(leading ? QStringLiteral("Scroll Left") : QStringLiteral("Scroll Right"));
        setCursor(Qt::PointingHandCursor);
        // The keyboard reaches every chip itself; this is for the pointer.
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

    // How far in from its inner edge the cue turns opaque.
    void setFade(double pixels) {
        if (fade_ == pixels) return;
        fade_ = pixels;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Opaque past a short fade, so nothing of a chip behind it shows
        // there: the fade ends before the first chip it covers begins.
        const QColor page = HomePalette::bg();
        const double fadeEnd = std::min(1.0, fade_ / std::max(1, width()));
        QLinearGradient fade(leading_ ? width() : 0, 0, leading_ ? 0 : width(), 0);
        fade.setColorAt(0, withAlpha(page, 0));
        fade.setColorAt(fadeEnd, page);
        fade.setColorAt(1, page);
        painter.fillRect(rect(), fade);
        if (isDown()) painter.setOpacity(0.7);
        const double d = std::min(kCueButton, height() - 2);
        const QRectF circle(leading_ ? 1 : width() - 1 - d, (height() - d) / 2, d, d);
        painter.setPen(QPen(withAlpha(HomePalette::accent(), 0.15), 1));
        painter.setBrush(HomePalette::bgCard());
        painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
        constexpr int kChevron = 9;
        const QPixmap chevron =
            homeSymbol(leading_ ? QStringLiteral("chevron.left") : QStringLiteral("chevron.right"),
                       HomePalette::textSecondary(), kChevron, this);
        painter.drawPixmap(
            QPointF(circle.center().x() - kChevron / 2.0, circle.center().y() - kChevron / 2.0),
            chevron);
    }

private:
    bool leading_;
    double fade_ = kCueWidth * 0.45;
};

}  // namespace

// The chip row: wider than the panel, it scrolls sideways, chip by chip, so
// that the chip at its start is always whole, for the cues at its edges, an
// ordinary (vertical) mouse wheel and a chip that takes the keyboard focus.
// At either end the wheel goes on to the page.
class ChipScrollArea : public QScrollArea {
public:
    explicit ChipScrollArea(QWidget* parent)
        : QScrollArea(parent),
          // Over the ends of the viewport, where assistive technologies find them.
          back_(new ChipRowCue(true, viewport())),
          more_(new ChipRowCue(false, viewport())) {
        connect(back_, &QAbstractButton::clicked, this, [this] { cueClicked(false); });
        connect(more_, &QAbstractButton::clicked, this, [this] { cueClicked(true); });
        connect(horizontalScrollBar(), &QScrollBar::valueChanged, this,
                [this] { followPosition(); });
        connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this,
                [this] { followPosition(); });
    }

    // The line between the transcription chip and the templates: it shows
    // only clear of the back cue, never faintly through its fade.
    void setSeparator(QWidget* separator) {
        separator_ = separator;
        QSizePolicy policy = separator->sizePolicy();
        policy.setRetainSizeWhenHidden(true);  // hidden, it keeps the chips in place
        separator->setSizePolicy(policy);
    }
    // The chips in their order along the row.
    void addChip(QAbstractButton* chip) {
        chips_ << chip;
        chip->installEventFilter(this);
    }
    // Brings the checked chip in whole.
    void showChecked() {
        for (QAbstractButton* chip : chips_) {
            if (chip->isChecked()) bringIntoView(chip);
        }
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        // Room past the last chip, so that the last stop can show it whole.
        const QList<int> positions = stops();
        const int room = positions.size() > 1 ? positions.last() + viewport()->width() : 0;
        if (widget()->minimumWidth() != room) {
            widget()->setMinimumWidth(room);
            // The scroll range follows now, not on the next turn.
            QEvent layout(QEvent::LayoutRequest);
            QCoreApplication::sendEvent(this, &layout);
        }
        // Back to a stop (the plain resize may have pushed the row anywhere),
        // then on to the chosen chip. A new width starts the row at its first
        // chip again: where the row was, for a width it had on its way in
        // (a window being laid out), says nothing now.
        QScrollBar* bar = horizontalScrollBar();
        int stop = 0;
        if (event->size().width() == event->oldSize().width()) {
            for (int at : positions) {
                if (at <= bar->value()) stop = at;
            }
        }
        bar->setValue(stop);
        showChecked();
        followPosition();
    }
    void showEvent(QShowEvent* event) override {
        QScrollArea::showEvent(event);
        followPosition();
    }
    void wheelEvent(QWheelEvent* event) override {
        auto larger = [](QPoint p) { return std::abs(p.x()) >= std::abs(p.y()) ? p.x() : p.y(); };
        const int delta = larger(event->pixelDelta()) != 0 ? larger(event->pixelDelta())
                                                           : larger(event->angleDelta());
        // Turned towards the user (or to the right): the later chips.
        const bool forward = delta < 0;
        QScrollBar* bar = horizontalScrollBar();
        if (delta == 0 || (forward ? bar->value() >= bar->maximum() : bar->value() <= 0)) {
            wheelTravel_ = 0;
            event->ignore();
            return;
        }
        // A notch (120) moves one chip; finer wheels and touchpads add up to one.
        wheelTravel_ += delta;
        for (; std::abs(wheelTravel_) >= 120; wheelTravel_ -= (wheelTravel_ > 0 ? 120 : -120)) {
            step(wheelTravel_ < 0);
        }
        event->accept();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::FocusIn:
                bringIntoView(static_cast<QWidget*>(watched));
                break;
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                takingRepeat_ =
                    isCueRepeat(static_cast<QWidget*>(watched), static_cast<QMouseEvent*>(event));
                if (takingRepeat_) {
                    // Meant for the cue that was under the pointer a moment
                    // ago: it scrolls (when there is more), never chooses.
                    cueClicked(lastCue_->forward);
                    return true;
                }
                break;
            case QEvent::MouseButtonRelease:
                if (std::exchange(takingRepeat_, false)) return true;
                break;
            default:
                break;
        }
        return QScrollArea::eventFilter(watched, event);
    }

private:
    // Where the row may rest: its start, and each later chip just clear of
    // the back cue, up to the first place that shows the last chip whole.
    QList<int> stops() const {
        QList<int> positions{0};
        if (chips_.isEmpty()) return positions;
        // The chips' places, also before the row was first shown.
        if (QLayout* layout = widget()->layout()) layout->activate();
        const int view = viewport()->width();
        const int end = chips_.last()->geometry().right() + 1;
        if (end <= view) return positions;
        for (qsizetype i = 1; i < chips_.size(); ++i) {
            const int at = chips_[i]->x() - kCueWidth;
            if (at <= positions.last()) continue;
            positions << at;
            if (at + view >= end) break;
        }
        return positions;
    }
    // The part of the content that shows clear of the cues with the row at `at`.
    std::pair<int, int> clearSpan(int at, const QList<int>& positions) const {
        const int left = at + (at > 0 ? kCueWidth : 0);
        const int right = at + viewport()->width() - (at < positions.last() ? kCueWidth : 0);
        return {left, right};
    }
    void bringIntoView(QWidget* chip) {
        const QList<int> positions = stops();
        QScrollBar* bar = horizontalScrollBar();
        const int left = chip->x();
        const int right = chip->geometry().right() + 1;
        auto [clearLeft, clearRight] = clearSpan(bar->value(), positions);
        if (left >= clearLeft && right <= clearRight) return;
        int target = positions.last();
        if (left < clearLeft) {
            // The last stop whose clear part starts at or before the chip.
            target = 0;
            for (int at : positions) {
                if (clearSpan(at, positions).first <= left) target = at;
            }
        } else {
            for (int at : positions) {
                if (right <= clearSpan(at, positions).second) {
                    target = at;
                    break;
                }
            }
        }
        bar->setValue(target);
    }
    void cueClicked(bool forward) {
        lastCue_ = CueClick{forward, TimeService::shared().monotonicSeconds()};
        showHidden(forward);
    }
    // A press on a chip that lies where a cue was clicked a double-click's
    // time ago: the row moved, or the cue went at the row's end, and the chip
    // slid under a pointer that was clicking the cue.
    bool isCueRepeat(QWidget* chip, const QMouseEvent* event) const {
        if (!lastCue_ || event->button() != Qt::LeftButton) return false;
        const double since = TimeService::shared().monotonicSeconds() - lastCue_->at;
        if (since > QApplication::doubleClickInterval() / 1000.0) return false;
        const QWidget* cue = lastCue_->forward ? more_ : back_;
        const QPoint at = chip->mapTo(viewport(), event->position().toPoint());
        return cue->geometry().contains(at);
    }
    // A cue's click: the next chip hidden or cut on that side comes in whole.
    void showHidden(bool forward) {
        const auto [clearLeft, clearRight] = clearSpan(horizontalScrollBar()->value(), stops());
        QWidget* next = nullptr;
        for (QWidget* chip : chips_) {
            if (forward && chip->geometry().right() + 1 > clearRight) {
                next = chip;
                break;
            }
            if (!forward && chip->x() < clearLeft) next = chip;
        }
        if (next) bringIntoView(next);
    }
    void step(bool forward) {
        const QList<int> positions = stops();
        QScrollBar* bar = horizontalScrollBar();
        int target = forward ? positions.last() : 0;
        for (int at : positions) {
            if (forward && at > bar->value()) {
                target = at;
                break;
            }
            if (!forward && at < bar->value()) target = at;
        }
        bar->setValue(target);
    }
    void followPosition() {
        const QScrollBar* bar = horizontalScrollBar();
        const QRect view = viewport()->rect();
        back_->setGeometry(0, 0, kCueWidth, view.height());
        // The cue at the end starts where the last chip that shows whole
        // ends: a chip cut by the edge is under it, not half in view.
        const int clearRight = clearSpan(bar->value(), stops()).second;
        int wholeEnd = 0;
        int cutStart = -1;
        for (const QAbstractButton* chip : chips_) {
            const int right = chip->geometry().right() + 1;
            if (right <= clearRight) {
                wholeEnd = std::max(wholeEnd, right);
            } else if (cutStart < 0) {
                cutStart = chip->x();
            }
        }
        const int edge = std::max(0, view.width() - kCueWidth);
        const int moreLeft = wholeEnd > 0 ? std::clamp(wholeEnd - bar->value() + 2, 0, edge) : edge;
        more_->setGeometry(moreLeft, 0, view.width() - moreLeft, view.height());
        const double fade = kCueWidth * 0.45;
        more_->setFade(cutStart < 0
                           ? fade
                           : std::clamp(double(cutStart - bar->value() - moreLeft), 1.0, fade));
        back_->setVisible(bar->value() > 0);
        more_->setVisible(bar->value() < bar->maximum());
        back_->raise();
        more_->raise();
        if (separator_) {
            const int at = separator_->mapTo(viewport(), QPoint()).x();
            separator_->setVisible(bar->value() == 0 || at >= kCueWidth);
        }
    }

    struct CueClick {
        bool forward;
        double at;  // monotonic seconds
    };

    QList<QAbstractButton*> chips_;
    QPointer<QWidget> separator_;
    ChipRowCue* back_;
    ChipRowCue* more_;
    int wheelTravel_ = 0;
    std::optional<CueClick> lastCue_;
    bool takingRepeat_ = false;
};

QString pastMeetingModeIcon(const PastMeeting& meeting) {
    if (meeting.mode == MeetingMode::transcription) return QStringLiteral("waveform");
    if (meeting.enhancedNotes) return QStringLiteral("sparkles");
    return {};
}

// ---------------------------------------------------------------------------

RecentMeetingRow::RecentMeetingRow(const PastMeeting& meeting, QWidget* parent)
    : PaintedButton(parent), meeting_(meeting) {
    setText(meeting.displayTitle());
    setAccessibleDescription(dateLine());
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString RecentMeetingRow::dateLine() const {
    if (meeting_.duration.isEmpty()) return meeting_.displayDate;
    return meeting_.displayDate + QStringLiteral(" \u00b7 ") + meeting_.duration;
}

QSize RecentMeetingRow::sizeHint() const {
    const QFontMetrics title(MeetingLook::font(FontWeight::Medium, 12));
    const QFontMetrics date(MeetingLook::font(FontWeight::Regular, 10));
    return {200, 10 + title.height() + 2 + date.height() + 10};
}

void RecentMeetingRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintCardShape(painter, QRectF(rect()), 8, HomePalette::bgCard());
    if (isDown()) painter.fillRect(rect().adjusted(1, 1, -1, -1), rgba(0, 0, 0, 0.03));
    drawFocusRing(painter, QRectF(rect()), 8, HomePalette::bgCard());

    const QRect inner = rect().adjusted(10, 10, -10, -10);
    // Right side: chevron, then the mode icon left of it.
    int right = inner.right();
    const QPixmap chevron = homeSymbol(QStringLiteral("chevron.right"), HomePalette::textTertiary(),
                                       kRecentChevron, this);
    right -= kRecentChevron;
    painter.drawPixmap(QPointF(right, inner.center().y() - kRecentChevron / 2.0 + 0.5), chevron);
    const QString mode = pastMeetingModeIcon(meeting_);
    if (!mode.isEmpty()) {
        right -= 10 + kRecentModeIcon;
        painter.drawPixmap(
            QPointF(right, inner.center().y() - kRecentModeIcon / 2.0 + 0.5),
            homeSymbol(mode, withAlpha(HomePalette::accent(), 0.4), kRecentModeIcon, this));
    }
    const int textRight = right - 10;

    const QFont titleFont = MeetingLook::font(FontWeight::Medium, 12);
    const QFont dateFont = MeetingLook::font(FontWeight::Regular, 10);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics dateMetrics(dateFont);
    const int width = textRight - inner.left();
    painter.setFont(titleFont);
    painter.setPen(HomePalette::textPrimary());
    painter.drawText(QRect(inner.left(), inner.top(), width, titleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     elidedAtWord(text(), titleMetrics, width));
    painter.setFont(dateFont);
    painter.setPen(HomePalette::textTertiary());
    painter.drawText(
        QRect(inner.left(), inner.top() + titleMetrics.height() + 2, width, dateMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        elidedAtWord(dateLine(), dateMetrics, width));
}

// ---------------------------------------------------------------------------

StartPanel::StartPanel(MeetingModeController& controller, MeetingTabState& state,
                       std::function<void()> onStartMeeting, QWidget* parent)
    : QWidget(parent), controller_(controller), state_(state) {
    setObjectName(QStringLiteral("meetingStartPanel"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* column = nullptr;
    QScrollArea* scroll = makeScrollingColumn(this, &column);
    outer->addWidget(scroll);
    QWidget* content = scroll->widget();
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(14);

    // Subject.
    subject_ = MeetingLook::plainField(controller_.subject(), FontWeight::Regular, 12,
                                       QStringLiteral("Subject"));
    connect(subject_, &QLineEdit::textEdited, &controller_, &MeetingModeController::setSubject);
    connect(&controller_, &MeetingModeController::subjectChanged, subject_, [this] {
        if (subject_->text() != controller_.subject()) subject_->setText(controller_.subject());
    });
    column->addWidget(new FieldFrame(subject_, 8, QMargins(8, 8, 8, 8), content));

    // Chips.
    auto* chipScroll = new ChipScrollArea(content);
    chipScroll_ = chipScroll;
    chipScroll->setObjectName(QStringLiteral("chipRow"));
    // The chips take the focus, not the row around them.
    chipScroll->setFocusPolicy(Qt::NoFocus);
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setWidgetResizable(true);
    chipScroll->viewport()->setAutoFillBackground(false);
    auto* chips = new QWidget(chipScroll);
    // One choice: a screen reader says what it is for as it enters the row.
    markGroup(chips, QStringLiteral("Meeting template"));
    auto* chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    chipRow->setSpacing(5);
    // Exactly one chip is checked: the group keeps a checked chip from being
    // unchecked, so tapping it again (or an assistive technology's toggle)
    // changes nothing. Chips act when they become checked, however that
    // happens: a click, the keyboard or an accessibility action.
    chipGroup_ = new QButtonGroup(this);
    chipGroup_->setExclusive(true);
    auto makeChip = [this, chips, chipScroll](const QString& symbol, const QString& label) {
        auto* chip = new FlatButton(label, chips);
        chip->setFont(FontWeight::Medium, 10);
        chip->setSymbol(symbol, 10);
        chip->setPadding(QMargins(8, 5, 8, 5));
        chip->setCheckable(true);
        chipGroup_->addButton(chip);
        chipScroll->addChip(chip);
        return chip;
    };
    transcriptionChip_ = makeChip(QStringLiteral("waveform"), QStringLiteral("Transcription"));
    connect(transcriptionChip_, &QAbstractButton::toggled, this, [this](bool checked) {
        if (checked) choose(MeetingMode::transcription, std::nullopt);
    });
    chipRow->addWidget(transcriptionChip_);
    auto* separator = new QWidget(chips);
    separator->setObjectName(QStringLiteral("chipSeparator"));
    separator->setFixedSize(1, 16);
    separator->setAutoFillBackground(true);
    QPalette separatorPalette = separator->palette();
    separatorPalette.setColor(QPalette::Window, HomePalette::textTertiary());
    separator->setPalette(separatorPalette);
    chipRow->addSpacing(2);
    chipRow->addWidget(separator);
    chipRow->addSpacing(2);
    chipScroll->setSeparator(separator);
    for (MeetingTemplate meetingTemplate : allMeetingTemplates()) {
        FlatButton* chip = makeChip(chipSymbol(meetingTemplate), displayName(meetingTemplate));
        connect(chip, &QAbstractButton::toggled, this, [this, meetingTemplate](bool checked) {
            if (checked) choose(MeetingMode::meeting, meetingTemplate);
        });
        chipRow->addWidget(chip);
        templateChips_ << chip;
    }
    chipRow->addStretch(1);
    chipScroll->setWidget(chips);
    chipScroll->setFixedHeight(chips->sizeHint().height());
    column->addWidget(chipScroll);

    // System audio.
    auto* audioRow = new QHBoxLayout();
    audioRow->setSpacing(6);
    speakerIcon_ = new QLabel(content);
    audioRow->addWidget(speakerIcon_);
    audioRow->addWidget(MeetingLook::label(QStringLiteral("Capture system audio"),
                                           FontWeight::Regular, 11, HomePalette::textSecondary(),
                                           content));
    audioRow->addStretch(1);
    systemAudio_ = new MiniSwitch(content);
    systemAudio_->setAccessibleName(QStringLiteral("Capture system audio"));
    connect(systemAudio_, &QAbstractButton::toggled, &controller_,
            &MeetingModeController::setCaptureSystemAudio);
    connect(&controller_, &MeetingModeController::captureSystemAudioChanged, this,
            &StartPanel::followSystemAudio);
    audioRow->addWidget(systemAudio_);
    column->addLayout(audioRow);

    // Start.
    start_ = new FlatButton(QString(), content);
    start_->setFont(FontWeight::DemiBold, 14);
    start_->setColor(HomePalette::accentText());
    start_->setDot(MeetingLook::red(), 10);
    start_->setSpacing(8);
    start_->setFill(HomePalette::accent(), 10);
    start_->setPadding(QMargins(0, 12, 0, 12));
    start_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(start_, &QAbstractButton::clicked, this, [onStartMeeting] {
        if (onStartMeeting) onStartMeeting();
    });
    column->addWidget(start_);

    // Recent meetings.
    recent_ = new QWidget(content);
    column->addWidget(recent_);
    column->addStretch(1);
    connect(&controller_, &MeetingModeController::pastMeetingsChanged, this,
            &StartPanel::rebuildRecent);
    connect(&controller_, &MeetingModeController::meetingModeChanged, this,
            &StartPanel::followMode);
    connect(&controller_, &MeetingModeController::isStoppingChanged, this,
            &StartPanel::followStartButton);
    connect(&controller_, &MeetingModeController::meetingTemplateChanged, this,
            &StartPanel::followMode);

    followMode();
    followSystemAudio();
    rebuildRecent();
}

QList<RecentMeetingRow*> StartPanel::recentRows() const {
    return recent_->findChildren<RecentMeetingRow*>();
}

void StartPanel::choose(MeetingMode mode, std::optional<MeetingTemplate> meetingTemplate) {
    {
        // The chips follow once both values are in place.
        const QScopedValueRollback<bool> choosing(choosing_, true);
        controller_.setMeetingMode(mode);
        if (meetingTemplate) controller_.setMeetingTemplate(*meetingTemplate);
    }
    followMode();
}

void StartPanel::followMode() {
    if (choosing_) return;
    const bool transcription = controller_.meetingMode() == MeetingMode::transcription;
    subject_->setPlaceholderText(transcription ? QStringLiteral("Topic (optional)")
                                               : QStringLiteral("Subject (optional)"));
    followStartButton();
    FlatButton* selected = transcriptionChip_;
    styleChip(transcriptionChip_, transcription, HomePalette::success(), Qt::white);
    const QList<MeetingTemplate>& all = allMeetingTemplates();
    for (qsizetype i = 0; i < templateChips_.size(); ++i) {
        const bool chosen = !transcription && controller_.meetingTemplate() == all[i];
        styleChip(templateChips_[i], chosen, HomePalette::accent(), HomePalette::accentText());
        if (chosen) selected = templateChips_[i];
    }
    // Checking it unchecks the chip checked before; neither acts again.
    for (QAbstractButton* chip : chipGroup_->buttons()) chip->blockSignals(true);
    selected->setChecked(true);
    for (QAbstractButton* chip : chipGroup_->buttons()) chip->blockSignals(false);
    // A group of options: Tab enters it at the chosen chip, the arrow keys
    // move along it.
    for (QAbstractButton* chip : chipGroup_->buttons()) {
        chip->setFocusPolicy(chip == selected ? Qt::TabFocus : Qt::NoFocus);
    }
    chipScroll_->showChecked();
}

void StartPanel::followStartButton() {
    // A meeting still being stopped (its last parts on their way, then saved)
    // keeps the next one from starting: the button says so instead of
    // taking a click that would do nothing.
    const bool stopping = controller_.isStopping();
    const bool transcription = controller_.meetingMode() == MeetingMode::transcription;
    start_->setText(stopping        ? QStringLiteral("Finishing the last meeting...")
                    : transcription ? QStringLiteral("Start Transcription")
                                    : QStringLiteral("Start Meeting"));
    start_->setSpinning(stopping);
    start_->setEnabled(!stopping);
    start_->updateGeometry();
    start_->update();
}

void StartPanel::followSystemAudio() {
    const bool on = controller_.captureSystemAudio();
    QSignalBlocker block(systemAudio_);
    systemAudio_->setChecked(on);
    systemAudio_->update();
    speakerIcon_->setPixmap(
        homeSymbol(on ? QStringLiteral("speaker.wave.2.fill") : QStringLiteral("speaker.wave.2"),
                   on ? HomePalette::accent() : HomePalette::textSecondary(), kSpeakerIcon, this));
}

void StartPanel::rebuildRecent() {
    delete recent_->layout();
    qDeleteAll(recent_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    viewAll_ = nullptr;
    const QList<PastMeeting>& meetings = controller_.pastMeetings();
    if (meetings.isEmpty()) {
        recent_->hide();
        return;
    }
    auto* layout = new QVBoxLayout(recent_);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(MeetingLook::divider(0.3, recent_));
    layout->addSpacing(14);
    auto* list = new QVBoxLayout();
    list->setSpacing(8);
    auto* header = new QHBoxLayout();
    header->addWidget(MeetingLook::label(QStringLiteral("Recent"), FontWeight::DemiBold, 12,
                                         HomePalette::textSecondary(), recent_));
    header->addStretch(1);
    viewAll_ = new FlatButton(QStringLiteral("View All"), recent_);
    viewAll_->setFont(FontWeight::Medium, 11);
    connect(viewAll_, &QAbstractButton::clicked, this,
            [this] { state_.setShowMeetingHistory(true); });
    header->addWidget(viewAll_);
    list->addLayout(header);
    for (qsizetype i = 0; i < std::min<qsizetype>(kMaxRecent, meetings.size()); ++i) {
        auto* row = new RecentMeetingRow(meetings[i], recent_);
        connect(row, &QAbstractButton::clicked, this,
                [this, row] { state_.setSelectedPastMeeting(row->meeting()); });
        list->addWidget(row);
    }
    layout->addLayout(list);
    recent_->show();
}

}  // namespace pralo
