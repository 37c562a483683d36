/*
 * Provides the controls and rows that the settings cards are built from: plain labels, a sliding
 * switch, a read-only value row, a pop-up picker with an explanation that may be cut short, a
 * segmented picker, output-mode options, text-link and accent buttons, an input-device row, a
 * spinner and a progress bar. Most of them paint themselves with the home palette instead of using
 * a style sheet. Each row pairs a title-over-explanation column with its control on the right.
 * User actions come out as signals (toggledByUser, chosen), while setters such as setOn and
 * setValue change what is shown without raising those signals, so pushing a stored setting back
 * into a row emits nothing.
 */
#include "ui/home/settings_controls.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "core/notification_center.h"
#include "core/platform_words.h"
#include "speech/audio_recorder.h"
#include "surfaces/accessible_role.h"
#include "surfaces/combo_box_accessibility.h"
#include "surfaces/keyboard_focus.h"
#include "ui/home/home_style.h"

namespace pralo {

// Plain text format, so text that looks like markup shows literally.
QLabel* makeSettingsLabel(const QString& text, FontWeight weight, double pixelSize,
                          const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(styleFont(weight, pixelSize));
    setLabelColor(label, color);
    return label;
}

// A selected choice is filled with the accent and has white text; an unselected one has the card
// background, a card-coloured border and primary text.
void paintChoice(QPainter& painter, const QPainterPath& shape, const QRect& textArea,
                 const QString& text, bool selected) {
    painter.fillPath(shape, selected ? HomePalette::accent() : HomePalette::bgCard());
    painter.setPen(QPen(selected ? HomePalette::accent() : HomePalette::cardBorder(), 1));
    painter.drawPath(shape);
    painter.setPen(selected ? QColor(Qt::white) : HomePalette::textPrimary());
    painter.drawText(textArea, Qt::AlignCenter, text);
}

// At 1.0 or above, any graphics effect the widget has is removed, whatever its kind. Below 1.0, an
// existing opacity effect is reused; otherwise a new one is installed, and Qt deletes any other
// effect the widget had.
void setDrawnOpacity(QWidget* widget, double opacity) {
    if (opacity >= 1.0) {
        if (widget->graphicsEffect()) widget->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

// Reports 1.0 when the widget has no opacity effect.
double drawnOpacity(const QWidget* widget) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

namespace {

// The explanation of a picker row: one line, ending in an ellipsis when the
// row is too narrow for it, so the row keeps its height. A row may allow it
// more lines: it wraps onto them and the last one ends in the ellipsis. Cut
// short, it shows its whole text on hover (and screen readers read all of
// it). A row that turns word wrap on itself gets a plain wrapping label back.
class ExplanationLabel : public QLabel {
public:
    using QLabel::QLabel;

    // A value below 1 is raised to 1. Word wrap is on only for more than one line. limitsLines_
    // records that the label now follows these rules even when it wraps, which keeps a limited
    // multi-line label apart from a plain wrapping one.
    void setMaximumLines(int lines) {
        lines_ = std::max(1, lines);
        limitsLines_ = true;
        setWordWrap(lines_ > 1);
        updateGeometry();
        update();
    }

    // Whether the text takes more than the lines it may have.
    bool isCut() const {
        const QString& all = text();
        // A label that wraps with no limit shows all of its text, so it is never cut.
        if (!limitsLines_ && wordWrap()) return false;
        // With one line, or no limit and no wrap, the text is cut when its width exceeds the
        // content width.
        if (!limitsLines_ || lines_ == 1)
            return QFontMetrics(font()).horizontalAdvance(all) > contentsRect().width();
        // With several lines, the pieces laid out join back into the whole text unless the last
        // one was elided. Any difference means the text was cut.
        return shownLines(contentsRect().width()).join(QString()) != all;
    }

    // Width 0 lets the layout shrink the label to any width, with elision taking over. The height
    // is one line plus margins, so the row keeps its height.
    QSize minimumSizeHint() const override {
        if (wordWrap() && !limitsLines_) return QLabel::minimumSizeHint();
        const QFontMetrics metrics(font());
        const QMargins m = contentsMargins();
        return {0, metrics.height() + m.top() + m.bottom()};
    }

    int heightForWidth(int width) const override {
        // With a limit of two or more lines, the height is the number of lines the text takes at
        // this width, at most lines_, times the line spacing, plus margins. For example, with a
        // limit of 2 and text that wraps to 3 lines, the result is 2 × lineSpacing plus margins.
        // Empty text still gets one line.
        if (!limitsLines_ || lines_ == 1) return QLabel::heightForWidth(width);
        const QMargins m = contentsMargins();
        const int lines = int(shownLines(width - m.left() - m.right()).size());
        const QFontMetrics metrics(font());
        return std::max(1, lines) * metrics.lineSpacing() + m.top() + m.bottom();
    }

protected:
    bool event(QEvent* event) override {
        // The tooltip shows the full text only while it is cut; otherwise any tooltip is hidden.
        // The event is consumed in both cases, so QLabel's own tooltip handling never runs.
        if (event->type() == QEvent::ToolTip) {
            if (isCut()) {
                QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
            } else {
                QToolTip::hideText();
                event->ignore();
            }
            return true;
        }
        return QLabel::event(event);
    }

    void paintEvent(QPaintEvent* event) override {
        const QRect area = contentsRect();
        const QFontMetrics metrics(font());
        // QLabel paints the label itself when it wraps with no limit, or when a single line fits.
        if ((wordWrap() && !limitsLines_) ||
            (lines_ == 1 && metrics.horizontalAdvance(text()) <= area.width())) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        // A single line that does not fit is drawn shortened to the width by elidedAtWord, in the
        // label's own alignment.
        if (lines_ == 1) {
            painter.drawText(area, int(alignment()),
                             elidedAtWord(text(), metrics, area.width()));
            return;
        }
        // Several lines are drawn top-down, each in a band one line-spacing high and always
        // left-aligned, matching the height that heightForWidth reports.
        int y = area.top();
        for (const QString& line : shownLines(area.width())) {
            painter.drawText(QRect(area.left(), y, area.width(), metrics.lineSpacing()),
                             Qt::AlignLeft | Qt::AlignVCenter, line);
            y += metrics.lineSpacing();
        }
    }

private:
    // The text broken into the lines it takes at `width`, at most `lines_` of
    // them; the last ends in an ellipsis when the text goes on past it.
    QStringList shownLines(int width) const {
        // QTextLayout breaks at word boundaries, or inside a word that is wider than the line. A
        // width of zero or less is raised to 1 so the layout still proceeds.
        const QString& all = text();
        const QFontMetrics metrics(font());
        QTextLayout layout(all, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        QStringList lines;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max(1, width));
            // Once lines_ - 1 lines are placed, the whole rest of the text goes into the last
            // line, elided to the width, and the loop stops. With lines_ = 3, lines one and two
            // are kept as laid out and line three holds the remainder.
            if (lines.size() == lines_ - 1) {
                const QString rest = all.mid(line.textStart());
                lines << elidedAtWord(rest, metrics, width);
                break;
            }
            lines << all.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        return lines;
    }

    int lines_ = 1;
    bool limitsLines_ = false;
};

// The title-over-explanation column every row of the cards starts with.
QVBoxLayout* labelColumn(QLabel* title, QLabel* subtitle) {
    // Zero margins and 2 px spacing, so every row's title and explanation line up the same way.
    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(title);
    column->addWidget(subtitle);
    return column;
}

}  // namespace

// ---------------------------------------------------------------------------

SectionHeader::SectionHeader(const QString& title, QWidget* parent)
    : QWidget(parent), label_(makeHomeLabel(title, TextRole::CardTitle, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label_);
    // Read as a heading, so that a screen reader can go from card to card.
    markHeading(label_, title);
}

QString SectionHeader::title() const {
    return label_->text();
}

SettingsCard::SettingsCard(const QString& title, QWidget* parent)
    : HomeCard(10, parent), title_(title) {
    setObjectName(QStringLiteral("card") + title);
    setAccessibleName(title);
    contentLayout()->addWidget(new SectionHeader(title, this));
}

HomeDivider* SettingsCard::addDivider() {
    // Appended at the current end of the content, so it falls between the rows added before and
    // after the call. It is returned so the card can hide it.
    auto* divider = new HomeDivider(Qt::Horizontal, 0, 0.15, this);
    contentLayout()->addWidget(divider);
    return divider;
}

// ---------------------------------------------------------------------------

namespace {
// Track size in pixels. The knob is the track height minus 4 across, and it slides between 2 px
// insets.
constexpr int kSwitchWidth = 34;
constexpr int kSwitchHeight = 20;
}  // namespace

SettingsSwitch::SettingsSwitch(QWidget* parent)
    : PaintedButton(parent), animation_(new QVariantAnimation(this)) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(kSwitchWidth, kSwitchHeight);
    animation_->setDuration(150);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        knob_ = value.toDouble();
        update();
    });
}

QSize SettingsSwitch::sizeHint() const {
    return {kSwitchWidth, kSwitchHeight};
}

// Runs when the checked state is set from code, so the knob jumps into place there; only a click
// animates it.
void SettingsSwitch::checkStateSet() {
    moveKnob(false);
}

void SettingsSwitch::nextCheckState() {
    // The base class flips the state first, so moveKnob reads the new isChecked.
    PaintedButton::nextCheckState();
    moveKnob(true);
}

void SettingsSwitch::moveKnob(bool animated) {
    const double target = isChecked() ? 1.0 : 0.0;
    // Any running animation is stopped. A new one starts from the current knob_, so reversing
    // mid-slide continues from where the knob is.
    animation_->stop();
    // A hidden switch, or a change that should not animate, places the knob at once.
    if (!animated || !isVisible()) {
        knob_ = target;
        update();
        return;
    }
    animation_->setStartValue(knob_);
    animation_->setEndValue(target);
    animation_->start();
}

void SettingsSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A disabled or inert switch is drawn at half opacity.
    if (!isEnabled() || isInert()) painter.setOpacity(0.5);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor off = initTextPrimaryShade(0.18);
    painter.setPen(Qt::NoPen);
    // The track colour blends from the off shade to the accent by knob_, so it changes colour
    // during the slide.
    painter.setBrush(mixColors(off, HomePalette::accent(), knob_));
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double diameter = track.height() - 4;
    // For the 34×20 switch the track is 33×19, the knob is 15 across, and it travels 14 px: x is
    // 2.5 when off and 16.5 when on.
    const double x = track.left() + 2 + (track.width() - 4 - diameter) * knob_;
    painter.setBrush(Qt::white);
    painter.setPen(QPen(withAlpha(Qt::black, 0.12), 0.5));
    painter.drawEllipse(QRectF(x, track.top() + 2, diameter, diameter));
    // The focus ring takes the same blended colour as the track.
    drawFocusRing(painter, QRectF(rect()), height() / 2.0,
                  mixColors(off, HomePalette::accent(), knob_));
}

// ---------------------------------------------------------------------------

SettingRow::SettingRow(const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent),
      title_(makeSettingsLabel(title, FontWeight::DemiBold, 13, HomePalette::textPrimary(), this)),
      subtitle_(
          makeSettingsLabel(subtitle, FontWeight::Regular, 11, HomePalette::textSecondary(), this)),
      switch_(new SettingsSwitch(this)) {
    setObjectName(QStringLiteral("row") + title);
    subtitle_->setWordWrap(true);
    // The switch is named by the title and described by the subtitle for assistive technology.
    switch_->setAccessibleName(title);
    switch_->setAccessibleDescription(subtitle);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addLayout(labelColumn(title_, subtitle_), 1);
    row->addWidget(switch_, 0, Qt::AlignVCenter);
    // Only clicks emit toggledByUser; setOn changes the switch without it.
    connect(switch_, &QAbstractButton::clicked, this, &SettingRow::toggledByUser);
}

void SettingRow::setOn(bool on) {
    switch_->setChecked(on);
}

bool SettingRow::isOn() const {
    return switch_->isChecked();
}

void SettingRow::setSubtitle(const QString& subtitle) {
    subtitle_->setText(subtitle);
    switch_->setAccessibleDescription(subtitle);
    // An inert switch is given the new subtitle as its inert text as well.
    if (switch_->isInert()) switch_->setInert(true, subtitle);
}

void SettingRow::setAvailable(bool available) {
    // An unavailable switch becomes inert and carries the subtitle as its text. The repaint
    // applies the half opacity.
    switch_->setInert(!available, subtitle_->text());
    switch_->update();
}

QString SettingRow::title() const {
    return title_->text();
}

QString SettingRow::subtitle() const {
    return subtitle_->text();
}

// ---------------------------------------------------------------------------

namespace {

// A pop-up drawn like the cards' fields: a rounded outline, the current
// entry and a chevron that says it opens. Painted here rather than through a
// style sheet, which costs more than the rest of the tab to set up.
class SettingsComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;

    // The list opens in the window's colours (the card behind the entries,
    // the accent under the one at hand), not in the toolkit's grey and blue;
    // it is made when first opened.
    void showPopup() override {
        // The palette is built only on the first opening; colours are read at that moment and not
        // again.
        if (!listStyled_) {
            listStyled_ = true;
            QPalette look = palette();
            for (QPalette::ColorRole role :
                 {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase}) {
                look.setColor(role, HomePalette::bgCard());
            }
            for (QPalette::ColorRole role :
                 {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
                look.setColor(role, HomePalette::textPrimary());
            }
            look.setColor(QPalette::Highlight, HomePalette::accent());
            look.setColor(QPalette::HighlightedText, HomePalette::accentText());
            // The entries use the home background, primary text and an accent highlight instead of
            // the toolkit's defaults.
            view()->setPalette(look);
            view()->window()->setPalette(look);  // the list's frame
            view()->setFont(font());
        }
        QComboBox::showPopup();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool enabled = isEnabled();
        QPainterPath path;
        // A rounded outline inset by half a pixel, so the 1 px border falls on whole pixels.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter.fillPath(path, HomePalette::bgCard());
        painter.setPen(QPen(HomePalette::cardBorder(), 1));
        painter.drawPath(path);
        // The focus ring is drawn only when showsFocusRing allows it.
        if (showsFocusRing(this)) paintFocusRing(painter, QRectF(rect()), 6, HomePalette::bgCard());
        painter.setPen(enabled ? HomePalette::textPrimary() : HomePalette::textTertiary());
        painter.setFont(font());
        // The text keeps 9 px on the left and 24 px on the right, clear of the chevron centred 12
        // px from the right edge.
        const QRect text = rect().adjusted(9, 0, -24, 0);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                         elidedAtWord(currentText(), fontMetrics(), text.width()));
        painter.setPen(QPen(enabled ? HomePalette::textSecondary() : HomePalette::textTertiary(),
                            1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF c(width() - 12, height() / 2.0);
        // The chevron is a small V, 7 px wide, pointing down.
        painter.drawPolyline(
            QPolygonF({c + QPointF(-3.5, -1.5), c + QPointF(0, 2), c + QPointF(3.5, -1.5)}));
    }

private:
    bool listStyled_ = false;
};

}  // namespace

ValueRow::ValueRow(const QString& title, QWidget* parent)
    : QWidget(parent),
      title_(makeSettingsLabel(title, FontWeight::DemiBold, 13, HomePalette::textPrimary(), this)),
      detail_(makeSettingsLabel(QString(), FontWeight::Regular, 11, HomePalette::textSecondary(),
                                this)),
      value_(makeSettingsLabel(QString(), FontWeight::DemiBold, 12, HomePalette::textPrimary(),
                               this)) {
    setObjectName(QStringLiteral("row") + title);
    detail_->setObjectName(QStringLiteral("detail"));
    // The detail wraps, and the value stays on one line that can be selected with the mouse.
    detail_->setWordWrap(true);
    value_->setObjectName(QStringLiteral("value"));
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addLayout(labelColumn(title_, detail_), 1);
    row->addWidget(value_, 0, Qt::AlignVCenter);
}

void ValueRow::setContent(const QString& value, const QString& detail) {
    value_->setText(value);
    detail_->setText(detail);
    // The accessible name joins title and value as "title: value", so a screen reader gets both
    // together. The row and the value label get the same name.
    value_->setAccessibleName(title_->text() + QStringLiteral(": ") + value);
    setAccessibleName(title_->text() + QStringLiteral(": ") + value);
    setAccessibleDescription(detail);
}

QString ValueRow::value() const {
    return value_->text();
}

QString ValueRow::detail() const {
    return detail_->text();
}

PickerRow::PickerRow(const QString& title, const QString& explanation,
                     const QList<PickerEntry>& entries, QWidget* parent)
    : QWidget(parent),
      explanation_(new ExplanationLabel(explanation, this)),
      picker_(new SettingsComboBox(this)) {
    setObjectName(QStringLiteral("row") + title);
    QLabel* titleLabel =
        makeSettingsLabel(title, FontWeight::DemiBold, 13, HomePalette::textPrimary(), this);
    explanation_->setTextFormat(Qt::PlainText);
    explanation_->setFont(styleFont(FontWeight::Regular, 11));
    setLabelColor(explanation_, HomePalette::textSecondary());
    picker_->setFixedWidth(HomeMetrics::kPickerWidth);
    picker_->setFont(styleFont(FontWeight::Regular, 12));
    picker_->setFixedHeight(24);
    // Named by what it sets, its entry as its value; the explanation
    // describes it.
    nameComboBox(picker_, title);
    // The buddy ties the title label to the picker, so the label's mnemonic focuses it.
    titleLabel->setBuddy(picker_);
    picker_->setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addLayout(labelColumn(titleLabel, explanation_), 1);
    row->addWidget(picker_, 0, Qt::AlignVCenter);
    // The explanation's visibility and the picker's description are set before any entries are
    // added.
    showExplanationIfAny();
    setEntries(entries);
    // activated fires only on a choice by the user, so setValue and setEntries emit nothing. An
    // index outside entries_ is ignored.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= entries_.size()) return;
        // A copy: a receiver may replace the entries.
        const QString value = entries_[index].value;
        emit chosen(value);
    });
}

void PickerRow::setEntries(const QList<PickerEntry>& entries) {
    // The current value is read before the list is cleared and chosen again afterwards. If the new
    // entries do not hold it, nothing is selected and value() returns an empty string.
    const QString current = value();
    entries_ = entries;
    picker_->clear();
    for (const PickerEntry& entry : entries) picker_->addItem(entry.label, entry.value);
    setValue(current);
}

void PickerRow::setValue(const QString& value) {
    // An unknown value gives index -1: the picker shows nothing selected.
    picker_->setCurrentIndex(picker_->findData(value));
}

QString PickerRow::value() const {
    // With nothing selected this returns an empty string rather than an empty variant's text.
    return picker_->currentIndex() < 0 ? QString() : picker_->currentData().toString();
}

QStringList PickerRow::labels() const {
    QStringList labels;
    for (const PickerEntry& entry : entries_) labels << entry.label;
    return labels;
}

void PickerRow::setExplanation(const QString& text, const QColor& color) {
    explanation_->setText(text);
    setLabelColor(explanation_, color);
    showExplanationIfAny();
}

void PickerRow::showExplanationIfAny() {
    // An empty line would hold the title above the middle of the picker.
    explanation_->setVisible(!explanation_->text().isEmpty());
    picker_->setAccessibleDescription(explanation_->text());
}

void PickerRow::setExplanationLines(int lines) {
    static_cast<ExplanationLabel*>(explanation_)->setMaximumLines(lines);
}

bool PickerRow::isExplanationCut() const {
    return static_cast<const ExplanationLabel*>(explanation_)->isCut();
}

QString PickerRow::explanation() const {
    return explanation_->text();
}

// ---------------------------------------------------------------------------

namespace {

class Segment : public PaintedButton {
public:
    Segment(const QString& text, bool first, bool last, QWidget* parent)
        : PaintedButton(parent), first_(first), last_(last) {
        setText(text);
        setAccessibleName(text);
        setCheckable(true);
        // One segment of the picker is the value.
        setSingleChoice(true);
        setCursor(Qt::PointingHandCursor);
        setFont(styleFont(FontWeight::DemiBold, 11));
        setFixedHeight(24);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        const double r = 6;
        // Only the outer ends of the group are rounded.
        path.addRoundedRect(area, r, r);
        QPainterPath square;
        // A middle segment gets both halves squared, so all its corners are square. The first
        // segment keeps its left corners rounded and the last its right ones.
        if (!first_) square.addRect(area.adjusted(0, 0, -area.width() / 2, 0));
        if (!last_) square.addRect(area.adjusted(area.width() / 2, 0, 0, 0));
        path = path.united(square);
        paintChoice(painter, path, rect(), text(), isChecked());
        drawFocusRing(painter, QRectF(rect()), r,
                      isChecked() ? HomePalette::accent() : HomePalette::bgCard());
    }

private:
    bool first_;
    bool last_;
};

}  // namespace

SegmentedPicker::SegmentedPicker(const QList<PickerEntry>& entries, int width, QWidget* parent)
    : QWidget(parent), entries_(entries) {
    // The picker has a fixed width, and every segment gets stretch 1, so they share it equally.
    setFixedWidth(width);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        auto* button = new Segment(entries[i].label, i == 0, i + 1 == entries.size(), this);
        buttons_ << button;
        row->addWidget(button, 1);
        // The value is copied into the lambda. A click checks that segment, unchecks the others,
        // then emits chosen.
        const QString value = entries[i].value;
        connect(button, &QAbstractButton::clicked, this, [this, value] {
            setValue(value);
            emit chosen(value);
        });
    }
}

void SegmentedPicker::setValue(const QString& value) {
    // value_ is stored even when no entry matches; in that case every segment ends up unchecked.
    value_ = value;
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        buttons_[i]->setChecked(entries_[i].value == value);
    }
}

QAbstractButton* SegmentedPicker::segment(const QString& value) const {
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        // The first segment whose entry has this value, or nullptr when none does.
        if (entries_[i].value == value) return buttons_[i];
    }
    return nullptr;
}

// ---------------------------------------------------------------------------

namespace {
// Padding, check-mark room and the gap before the text. Together they take 50 px of each row's
// width: 10 + 20 + 10 + 10.
constexpr int kOptionPadX = 10;
constexpr int kOptionPadY = 6;
constexpr int kOptionMark = 20;
constexpr int kOptionGap = 10;

QFont optionTitleFont() {
    return styleFont(FontWeight::DemiBold, 12);
}
QFont optionExampleFont() {
    QFont font = styleFont(FontWeight::Regular, 10.5);
    font.setItalic(true);
    return font;
}
QFont optionSubtitleFont() {
    return styleFont(FontWeight::Regular, 10);
}
}  // namespace

OutputModeOption::OutputModeOption(const QString& title, const QString& example,
                                   const QString& subtitle, QWidget* parent)
    : PaintedButton(parent), title_(title), example_(example), subtitle_(subtitle) {
    setObjectName(QStringLiteral("option") + title);
    setAccessibleName(title);
    // One of the modes is the one in use; a click on it chooses it.
    setCheckable(true);
    setSingleChoice(true);
    setAccessibleDescription(example);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void OutputModeOption::setSelected(bool selected) {
    // selected_ decides how the option is painted; the checked state mirrors it for assistive
    // technology.
    selected_ = selected;
    setChecked(selected);
    update();
}

void OutputModeOption::nextCheckState() {
    // What is chosen follows the setting, which the click changes.
}

int OutputModeOption::heightForWidth(int width) const {
    // Layouts ask again and again while they settle.
    if (width == measuredWidth_) return measuredHeight_;
    measuredWidth_ = width;
    measuredHeight_ = measureHeight(width);
    return measuredHeight_;
}

int OutputModeOption::measureHeight(int width) const {
    // For a width of 400 the text gets 350 px: 400 - 20 - 20 - 10. Widths of 50 or less still give
    // the text 1 px.
    const int textWidth = std::max(1, width - 2 * kOptionPadX - kOptionMark - kOptionGap);
    auto height = [textWidth](const QFont& font, const QString& text) {
        return QFontMetrics(font)
            .boundingRect(QRect(0, 0, textWidth, 1000), Qt::TextWordWrap, text)
            .height();
    };
    // Title, a 2 px gap and the example, then, if there is a subtitle, another 2 px gap and the
    // subtitle, plus 6 px above and below.
    int total = height(optionTitleFont(), title_) + 2 + height(optionExampleFont(), example_);
    if (!subtitle_.isEmpty()) total += 2 + height(optionSubtitleFont(), subtitle_);
    return total + 2 * kOptionPadY;
}

QSize OutputModeOption::sizeHint() const {
    // The preferred size is measured at 400 px wide.
    return {400, heightForWidth(400)};
}

void OutputModeOption::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A disabled option is drawn at 40% opacity, including its highlight and mark.
    if (!isEnabled()) painter.setOpacity(0.4);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (selected_) {
        QPainterPath path;
        path.addRoundedRect(area, 8, 8);
        painter.fillPath(path, withAlpha(HomePalette::accent(), 0.08));
        painter.setPen(QPen(withAlpha(HomePalette::accent(), 0.3), 1));
        painter.drawPath(path);
    }
    const QColor secondary = HomePalette::textSecondary();
    const QPixmap mark =
        homeSymbol(selected_ ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
                   selected_ ? HomePalette::accent() : withAlpha(secondary, 0.5), 16, this);
    painter.drawPixmap(QPointF(kOptionPadX + 2, kOptionPadY + 1 + 1), mark);

    // Text starts at 40 px and is as wide as in measureHeight, so the painted text fills the
    // height that was measured.
    const int x = kOptionPadX + kOptionMark + kOptionGap;
    const int textWidth = std::max(1, width() - x - kOptionPadX);
    int y = kOptionPadY;
    auto draw = [&](const QFont& font, const QColor& color, const QString& text) {
        painter.setFont(font);
        painter.setPen(color);
        const QRect box =
            QFontMetrics(font).boundingRect(QRect(x, y, textWidth, 1000), Qt::TextWordWrap, text);
        painter.drawText(QRect(x, y, textWidth, box.height()), Qt::TextWordWrap, text);
        // Each block moves y down by its height plus the same 2 px gap that measureHeight counts.
        y += box.height() + 2;
    };
    draw(optionTitleFont(), HomePalette::textPrimary(), title_);
    draw(optionExampleFont(), withAlpha(secondary, 0.7), example_);
    if (!subtitle_.isEmpty()) draw(optionSubtitleFont(), withAlpha(secondary, 0.5), subtitle_);
    drawFocusRing(painter, QRectF(rect()), 8, HomePalette::bgCard());
}

// ---------------------------------------------------------------------------

TextLinkButton::TextLinkButton(const QString& text, FontWeight weight, double pixelSize,
                               const QColor& color, QWidget* parent, const QString& symbol)
    : PaintedButton(parent), color_(color), symbol_(symbol) {
    setText(text);
    setAccessibleName(text);
    setFont(styleFont(weight, pixelSize));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TextLinkButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // The text width plus the focus-ring room on each side. A symbol adds a square one font-height
    // wide and a 4 px gap.
    int width = metrics.horizontalAdvance(text()) + 2 * kTextRingRoomX;
    if (!symbol_.isEmpty()) width += metrics.height() + 4;
    return {width, metrics.height() + 2 * kTextRingRoomY};
}

void TextLinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = color_;
    // A pressed button is drawn in its colour at 60% alpha.
    if (isDown()) color = withAlpha(color, 0.6);
    // The ring is drawn before the disabled opacity is set, so the opacity does not dim it.
    drawFocusRing(painter, QRectF(rect()), 6, QColor());
    if (!isEnabled()) painter.setOpacity(0.5);
    QRect area = rect().adjusted(kTextRingRoomX, 0, -kTextRingRoomX, 0);
    if (!symbol_.isEmpty()) {
        const int size = QFontMetrics(font()).height();
        painter.drawPixmap(area.left(), (height() - size) / 2,
                           homeSymbol(symbol_, color, size, this));
        area.setLeft(area.left() + size + 4);
    }
    painter.setPen(color);
    painter.setFont(font());
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---------------------------------------------------------------------------

AccentBarButton::AccentBarButton(const QString& symbol, const QString& text, int spacing, int inset,
                                 QWidget* parent)
    : PaintedButton(parent), symbol_(symbol), spacing_(spacing), inset_(inset) {
    setText(text);
    setAccessibleName(text);
    setFont(styleFont(FontWeight::DemiBold, 12));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize AccentBarButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // Text, a 14 px symbol, the spacing and 20 px of padding across; the taller of the font and
    // the symbol (at least 16 px), plus the inset above and below.
    return {metrics.horizontalAdvance(text()) + 14 + spacing_ + 20,
            std::max(metrics.height(), 16) + 2 * inset_};
}

void AccentBarButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, isDown() ? HomePalette::accent().darker(115) : HomePalette::accent());
    drawFocusRing(painter, QRectF(rect()), 8, HomePalette::accent());
    const QFontMetrics metrics(font());
    const int symbolSize = 14;
    const int content = symbolSize + spacing_ + metrics.horizontalAdvance(text());
    // Symbol and text are centred together. For example, at 200 px wide with spacing 8 and text 80
    // px wide, the content is 102 px and starts at x = 49.
    int x = (width() - content) / 2;
    painter.drawPixmap(x, (height() - symbolSize) / 2,
                       homeSymbol(symbol_, HomePalette::accentText(), symbolSize, this));
    x += symbolSize + spacing_;
    painter.setPen(HomePalette::accentText());
    painter.setFont(font());
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---------------------------------------------------------------------------

InputDeviceInfoRow::InputDeviceInfoRow(QWidget* parent)
    : QWidget(parent),
      icon_(new QLabel(this)),
      device_(
          makeSettingsLabel(QString(), FontWeight::DemiBold, 13, HomePalette::textPrimary(), this)),
      hint_(makeSettingsLabel(QString(), FontWeight::Regular, 11, SystemColors::secondaryLabel(),
                              this)) {
    setObjectName(QStringLiteral("inputDeviceRow"));
    hint_->setWordWrap(true);
    icon_->setFixedSize(28, 22);
    icon_->setAlignment(Qt::AlignCenter);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(12);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    row->addLayout(labelColumn(device_, hint_), 1);
    // The row fills itself at once and again on each input-device-changed notification.
    refresh();
    NotificationCenter::shared().observe(QString::fromLatin1(Notifications::InputDeviceChanged),
                                         this, [this](const QVariant&) { refresh(); });
}

void InputDeviceInfoRow::refresh() {
    // With no device the name is empty, and the row reads "No microphone detected".
    deviceName_ = AudioRecorder::currentInputDeviceName().value_or(QString());
    isExternal_ = AudioRecorder::isExternalInput();
    // An external input gets an orange icon and its own symbol and hint; the built-in one uses
    // primary text colour.
    const QColor iconColor = isExternal_ ? QColor(255, 149, 0) : HomePalette::textPrimary();
    icon_->setPixmap(homeSymbol(symbolName(), iconColor, 22, this));
    device_->setText(deviceLine());
    hint_->setText(hintLine());
    // The accessible name repeats the device line.
    setAccessibleName(deviceLine());
}

QString InputDeviceInfoRow::symbolName() const {
    return isExternal_ ? QStringLiteral("airpodspro") : QStringLiteral("laptopcomputer");
}

QString InputDeviceInfoRow::deviceLine() const {
    return deviceName_.isEmpty() ? QStringLiteral("No microphone detected") : deviceName_;
}

QString InputDeviceInfoRow::hintLine() const {
    // The hint passes through forThisPlatform before it is shown.
    return forThisPlatform(isExternal_ ? QStringLiteral("External input detected \u2014 Tandril "
                                                        "will show \u201CWarming up\u2026\u201D "
                                                        "briefly before recording.")
                                       : QStringLiteral("Using your Mac's built-in microphone."));
}

// ---------------------------------------------------------------------------

SettingsSpinner::SettingsSpinner(int size, QWidget* parent)
    : QWidget(parent), spin_(new QVariantAnimation(this)) {
    setFixedSize(size, size);
    spin_->setStartValue(0.0);
    spin_->setEndValue(360.0);
    spin_->setDuration(900);
    // A loop count of -1 repeats without end: one full turn every 900 ms.
    spin_->setLoopCount(-1);
    connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        angle_ = value.toDouble();
        update();
    });
}

void SettingsSpinner::showEvent(QShowEvent*) {
    // The spinner turns only while shown, so a hidden spinner runs no animation.
    spin_->start();
}

void SettingsSpinner::hideEvent(QHideEvent*) {
    spin_->stop();
}

void SettingsSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(angle_);
    // The radius is half the smaller side less 2 px, so the 2 px pen stays inside the widget. The
    // 270° arc is given in sixteenths of a degree.
    const double r = std::min(width(), height()) / 2.0 - 2;
    painter.setPen(QPen(HomePalette::textTertiary(), 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(QRectF(-r, -r, 2 * r, 2 * r), 0, 270 * 16);
}

// ---------------------------------------------------------------------------

SettingsProgressBar::SettingsProgressBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Assistive technology reads the value as a percentage of fraction_.
    exposeAsProgressBar(this, [this] { return fraction_ * 100.0; });
    setAccessibleName(QStringLiteral("Progress"));
}

void SettingsProgressBar::setFraction(double fraction) {
    // Values outside 0–1 are clamped; 1.4 becomes 1.0. An unchanged value returns early, so no
    // progress announcement repeats.
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    if (clamped == fraction_) return;
    fraction_ = clamped;
    announceProgress(this);
    update();
}

void SettingsProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    const double r = area.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(HomePalette::accent(), 0.15));
    painter.drawRoundedRect(area, r, r);
    // At zero only the faint track is drawn. Otherwise the accent fill covers fraction_ of the
    // width with the same rounded ends.
    if (fraction_ > 0) {
        painter.setBrush(HomePalette::accent());
        painter.drawRoundedRect(
            QRectF(area.left(), area.top(), area.width() * fraction_, area.height()), r, r);
    }
}

}  // namespace pralo
