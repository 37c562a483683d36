/*
 * Builds the shared look of the Meeting tab: font and colour helpers, factories that return
 * preconfigured labels, fields and transcript boxes, and the painting of speaker avatars.
 * FlatButton lays out one row made of an optional leading mark (spinner, dot or symbol), its text
 * and an optional trailing symbol. sizeHint and paintEvent add up the same widths through
 * leadWidth, trailWidth and contentPadding, so the painted content fits the size the button asks
 * for. The setters store their value and ask for a new layout, a repaint or both. MiniSwitch
 * paints a scaled track and knob, and FieldFrame wraps a borderless field in a painted card that
 * wears the focus ring while the focus is inside it.
 */
#include "ui/meeting_tab/meeting_tab_style.h"

#include <optional>

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTimer>

#include "surfaces/keyboard_focus.h"
#include "surfaces/row_keys.h"
#include "ui/home/home_controls.h"

namespace pralo {

namespace MeetingLook {

QFont font(FontWeight weight, double size) {
    return styleFont(weight, size);
}

QColor red() {
    return rgba(1.0, 0.23, 0.19);
}

QColor orange() {
    return rgba(1.0, 0.58, 0.0);
}

QColor speakerColor(const SpeakerColor& color) {
    // fromHsvF takes the hue as a fraction from 0 to 1, so a speaker's hue is expected in that
    // range; saturation and brightness are fixed, so speakers differ only in hue.
    return QColor::fromHsvF(float(color.hue), 0.65f, 0.75f);
}

QLabel* label(const QString& text, FontWeight weight, double size, const QColor& color,
              QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text, so characters in the text that look like markup are shown as they are rather
    // than read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font(weight, size));
    setLabelColor(label, color);
    return label;
}

QLabel* selectableText(const QFont& textFont, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Selected with the mouse and copied with the keys or the menu; read-only
    // text shows no caret.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(textFont);
    label->setCursor(Qt::IBeamCursor);
    label->setAutoFillBackground(false);
    // A clear background lets the painted row beneath show through wherever no text is selected.
    label->setAttribute(Qt::WA_TranslucentBackground);
    setLabelColor(label, color);
    return label;
}

void paintAvatar(QPainter& painter, const QRectF& rect, const Speaker& speaker) {
    const QColor colour = speakerColor(speaker.color);
    const double size = rect.width();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(withAlpha(colour, 0.3), 1));
    painter.setBrush(withAlpha(colour, 0.15));
    // Inset by half a pixel so the 1-pixel outline falls wholly inside the rectangle and is not
    // clipped at its edges.
    painter.drawEllipse(rect.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.setPen(colour);
    // The initial scales with the avatar: a 24-pixel-wide rect gives a bold face of size 10.8.
    painter.setFont(font(FontWeight::Bold, size * 0.45));
    painter.drawText(rect, Qt::AlignCenter, speaker.initial);
    painter.restore();
}

void setTranscriptLook(QTextEdit* edit) {
    QTextDocument* document = edit->document();
    QTextFrameFormat frame = document->rootFrame()->frameFormat();
    // setMargin(0) clears all four sides first; the four calls after it then set each side on its
    // own.
    frame.setMargin(0);
    frame.setLeftMargin(20);
    frame.setRightMargin(20);
    frame.setTopMargin(12);
    frame.setBottomMargin(12);
    document->rootFrame()->setFrameFormat(frame);
    // Selecting the whole document merges the line spacing into every block present at the time of
    // the call; it touches only those blocks.
    QTextCursor cursor(document);
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    // LineDistanceHeight adds 3 pixels between lines rather than scaling the line height.
    format.setLineHeight(3, QTextBlockFormat::LineDistanceHeight);
    cursor.mergeBlockFormat(format);
}

QLineEdit* plainField(const QString& text, FontWeight weight, double size,
                      const QString& accessibleName, QWidget* parent) {
    auto* field = new QLineEdit(text, parent);
    field->setFrame(false);
    field->setFont(font(weight, size));
    field->setAccessibleName(accessibleName);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    return field;
}

namespace {

// The running text of a transcription: one Tab stop that wears the focus ring
// round all of it while the keyboard is on it, and scrolls with the arrows,
// Page Up and Down, Space, Home and End (it shows no caret to move).
class TranscriptTextBox : public QTextEdit {
public:
    explicit TranscriptTextBox(QWidget* parent) : QTextEdit(parent) {}

protected:
    // Each row key is turned into an action on the vertical scroll bar, so the text moves by the
    // bar's single or page step. Keys that are not row keys fall through to QTextEdit, which keeps
    // its own handling, such as copying a selection.
    void keyPressEvent(QKeyEvent* event) override {
        // The keys that walk a list's rows go through its lines.
        std::optional<QAbstractSlider::SliderAction> action;
        switch (rowKeyOf(event)) {
            case RowKey::Previous:
                action = QAbstractSlider::SliderSingleStepSub;
                break;
            case RowKey::Next:
                action = QAbstractSlider::SliderSingleStepAdd;
                break;
            case RowKey::PageUp:
                action = QAbstractSlider::SliderPageStepSub;
                break;
            case RowKey::PageDown:
            // Space pages down, as Page Down does.
            case RowKey::Space:
                action = QAbstractSlider::SliderPageStepAdd;
                break;
            case RowKey::First:
                action = QAbstractSlider::SliderToMinimum;
                break;
            case RowKey::Last:
                action = QAbstractSlider::SliderToMaximum;
                break;
            default:
                QTextEdit::keyPressEvent(event);
                return;
        }
        // The action is set on every path that reaches here, because the default case returns.
        verticalScrollBar()->triggerAction(*action);
        event->accept();
    }
};

}  // namespace

QTextEdit* transcriptText(const QString& objectName, QWidget* parent) {
    QTextEdit* text = new TranscriptTextBox(parent);
    text->setObjectName(objectName);
    text->setAccessibleName(QStringLiteral("Transcript"));
    text->setReadOnly(true);
    // Mouse selection only: the text keeps no caret, and the arrow keys scroll it through
    // keyPressEvent.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setFrameShape(QFrame::NoFrame);
    text->setFont(font(FontWeight::Regular, 13));
    text->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; color: %1; }")
                            .arg(HomePalette::textPrimary().name()));
    makeSteadyTextBox(text, homeScrollBarLook());
    // Applied after the font and style sheet are set, so the frame margins and line spacing are
    // the last settings on the document.
    setTranscriptLook(text);
    new FocusRingLayer(text, 8, HomePalette::bg());
    return text;
}

QWidget* divider(double opacity, QWidget* parent) {
    return new HomeDivider(Qt::Horizontal, 0, opacity, parent);
}

}  // namespace MeetingLook

// Tab focus only: a click does not take the keyboard focus. The fixed size policy makes the layout
// give the button exactly its sizeHint.
FlatButton::FlatButton(const QString& text, QWidget* parent)
    : PaintedButton(parent),
      textFont_(MeetingLook::font(FontWeight::Medium, 12)),
      color_(HomePalette::accent()) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FlatButton::setFont(FontWeight weight, double size) {
    textFont_ = MeetingLook::font(weight, size);
    updateGeometry();
    update();
}

void FlatButton::setColor(const QColor& color) {
    color_ = color;
    update();
}

void FlatButton::setSymbol(const QString& symbol, double size) {
    // An unchanged symbol returns early, so repeated calls with the same values cause no new
    // layout.
    if (symbol_ == symbol && symbolSize_ == size) return;
    symbol_ = symbol;
    symbolSize_ = size;
    updateGeometry();
    update();
}

void FlatButton::setTrailingSymbol(const QString& symbol, double size, const QColor& color) {
    if (trailing_ == symbol && trailingSize_ == size && trailingColor_ == color) return;
    trailing_ = symbol;
    trailingSize_ = size;
    trailingColor_ = color;
    updateGeometry();
    update();
}

// The timer is made on the first call only and kept afterwards. Each 80 ms tick moves spinnerStep_
// through 0 to 7, so a full turn takes 640 ms. A new layout is asked for because leadWidth is 12
// while the button spins.
void FlatButton::setSpinning(bool spinning) {
    if (spinning_ == spinning) return;
    spinning_ = spinning;
    if (!spinnerTimer_) {
        spinnerTimer_ = new QTimer(this);
        spinnerTimer_->setInterval(80);
        connect(spinnerTimer_, &QTimer::timeout, this, [this] {
            spinnerStep_ = (spinnerStep_ + 1) % 8;
            update();
        });
    }
    // Turns only while it shows.
    if (spinning_ && isVisible()) {
        spinnerTimer_->start();
    } else {
        spinnerTimer_->stop();
    }
    updateGeometry();
    update();
}

void FlatButton::setDot(const QColor& color, double diameter) {
    dot_ = color;
    dotDiameter_ = diameter;
    updateGeometry();
    update();
}

void FlatButton::setFill(const QColor& fill, double radius) {
    fill_ = fill;
    radius_ = radius;
    updateGeometry();
    update();
}

void FlatButton::setOutline(const QColor& outline) {
    outline_ = outline;
    updateGeometry();
    update();
}

QMargins FlatButton::contentPadding() const {
    // With a fill or an outline the ring is drawn on the button's own shape; a button that takes
    // no focus needs no room for it.
    if (fill_.isValid() || outline_.isValid() || focusPolicy() == Qt::NoFocus) return padding_;
    // A text on its own keeps room around it for the focus ring.
    return {std::max(padding_.left(), kTextRingRoomX), std::max(padding_.top(), kTextRingRoomY),
            std::max(padding_.right(), kTextRingRoomX),
            std::max(padding_.bottom(), kTextRingRoomY)};
}

void FlatButton::setPadding(const QMargins& padding) {
    padding_ = padding;
    updateGeometry();
}

QSize FlatButton::sizeHint() const {
    // Example: text 40 pixels wide and a symbol of size 10 give a lead of 12 and a width of 40 +
    // 12 + 4 = 56. The height is the larger of the font height and 12, and then the padding is
    // added on each side.
    const QFontMetrics metrics(textFont_);
    int width = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    int height = metrics.height();
    const int lead = leadWidth();
    if (lead > 0) {
        width += lead + (text().isEmpty() ? 0 : spacing_);
        height = std::max(height, lead);
    }
    if (const int trail = trailWidth(); trail > 0) {
        // The trailing symbol gets a spacing only when something stands before it, so a button
        // with a lone trailing symbol has no gap at its start.
        width += trail + (width > 0 ? spacing_ : 0);
        height = std::max(height, trail);
    }
    const QMargins padding = contentPadding();
    return {width + padding.left() + padding.right(), height + padding.top() + padding.bottom()};
}

int FlatButton::leadWidth() const {
    // The spinner goes before the dot and the dot before the symbol, and only one of them takes
    // the lead. A symbol's box is 1.2 times its size, so size 10 gives 12.
    if (spinning_) return 12;
    if (dot_.isValid()) return qRound(dotDiameter_);
    return symbol_.isEmpty() ? 0 : qRound(symbolSize_ * 1.2);
}

int FlatButton::trailWidth() const {
    return trailing_.isEmpty() ? 0 : qRound(trailingSize_ * 1.2);
}

void FlatButton::changeEvent(QEvent* event) {
    // A repaint is needed because paintEvent dims a disabled button to 0.4 opacity.
    if (event->type() == QEvent::EnabledChange) update();
    QAbstractButton::changeEvent(event);
}

void FlatButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.4);
    const QRectF area = QRectF(rect());
    if (fill_.isValid() || outline_.isValid()) {
        painter.setPen(outline_.isValid() ? QPen(outline_, 1) : Qt::NoPen);
        painter.setBrush(fill_.isValid() ? QBrush(fill_) : Qt::NoBrush);
        painter.drawRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    }
    // The ring shows on the button's own fill, light or dark.
    drawFocusRing(painter, area, std::max(radius_, 4.0), fill_, outline_);
    // Set after the ring is drawn, so pressing dims the content and not the ring. A disabled
    // button that is pressed ends at 0.4 × 0.7 = 0.28.
    if (isDown()) painter.setOpacity(painter.opacity() * 0.7);

    const QFontMetrics metrics(textFont_);
    const int textWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    const int lead = leadWidth();
    const int trail = trailWidth();
    // The same sum as in sizeHint, so centring uses the width the button asked for.
    int content = textWidth + (lead > 0 ? lead + (textWidth ? spacing_ : 0) : 0);
    if (trail > 0) content += trail + (content > 0 ? spacing_ : 0);
    const QRect inner = rect().marginsRemoved(contentPadding());
    // Centred: an inner width of 100 and content of 56 start the content 22 pixels in from the
    // inner left edge.
    int x = alignLeft_ ? inner.left() : inner.left() + (inner.width() - content) / 2;
    const int centreY = inner.center().y();
    if (spinning_) {
        // Eight spokes, the brightest one turning: the small platform spinner
        // at half size.
        painter.save();
        // The origin is moved to the centre of the 12-pixel lead; each spoke runs from 2.5 to 5
        // pixels out from it.
        painter.translate(x + 6, centreY + 0.5);
        for (int i = 0; i < 8; ++i) {
            // The spoke that matches spinnerStep_ has age 0 and full alpha. The oldest spoke has
            // age 7 and alpha 1 − 0.77 = 0.23. Each next spoke is turned 45 degrees further.
            const int age = (spinnerStep_ - i + 8) % 8;
            painter.setPen(
                QPen(withAlpha(color_, 1.0 - age * 0.11), 1.4, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(0, -2.5), QPointF(0, -5));
            painter.rotate(45);
        }
        painter.restore();
    } else if (dot_.isValid()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(dot_);
        painter.drawEllipse(
            QRectF(x, centreY + 0.5 - dotDiameter_ / 2, dotDiameter_, dotDiameter_));
    } else if (!symbol_.isEmpty()) {
        const QPixmap pixmap = homeSymbol(symbol_, color_, lead, this);
        // The pixmap is lead pixels high, so lifting it by half of that centres it on the row.
        painter.drawPixmap(QPointF(x, centreY - lead / 2.0 + 0.5), pixmap);
    }
    // When the text is empty, x still moves past the lead and one spacing, which matches
    // sizeHint's spacing before a trailing symbol.
    if (lead > 0) x += lead + spacing_;
    if (!text().isEmpty()) {
        painter.setFont(textFont_);
        painter.setPen(color_);
        painter.drawText(QRect(x, inner.top(), textWidth + 2, inner.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text());
        x += textWidth + spacing_;
    }
    if (trail > 0) {
        // Directly after the text, whatever room the button has beyond it.
        const QPixmap pixmap =
            homeSymbol(trailing_, trailingColor_.isValid() ? trailingColor_ : color_, trail, this);
        painter.drawPixmap(QPointF(x, centreY - trail / 2.0 + 0.5), pixmap);
    }
}

}  // namespace pralo

namespace pralo {

MiniSwitch::MiniSwitch(QWidget* parent) : PaintedButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // The size is fixed at sizeHint, 36 by 20 pixels.
    setFixedSize(sizeHint());
}

void MiniSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // 38 x 22 scaled to 0.65, centred in the frame.
    const QSizeF track(38 * 0.65, 22 * 0.65);
    const QRectF area(QPointF((width() - track.width()) / 2, (height() - track.height()) / 2),
                      track);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? HomePalette::accent() : rgba(0, 0, 0, 0.12));
    painter.drawRoundedRect(area, area.height() / 2, area.height() / 2);
    // The knob is 12.3 pixels across, 1 pixel in from the track's top and from whichever end it
    // sits at.
    const double knob = area.height() - 2;
    const double x = isChecked() ? area.right() - 1 - knob : area.left() + 1;
    painter.setBrush(Qt::white);
    painter.setPen(QPen(rgba(0, 0, 0, 0.08), 0.5));
    painter.drawEllipse(QRectF(x, area.top() + 1, knob, knob));
    drawFocusRing(painter, QRectF(rect()), height() / 2.0, HomePalette::bg());
}

FieldFrame::FieldFrame(QWidget* field, double radius, const QMargins& padding, QWidget* parent,
                       const QColor& outline)
    : QWidget(parent), radius_(radius), outline_(outline) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(padding);
    layout->setSpacing(8);
    // The field is moved into this frame, so its layout and painting belong to the frame.
    field->setParent(this);
    layout->addWidget(field);
}

void FieldFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintCardShape(painter, QRectF(rect()), radius_, HomePalette::bgCard());
    if (outline_.isValid()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(outline_, 1));
        painter.setBrush(Qt::NoBrush);
        const QRectF edge = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(edge, radius_, radius_);
    }
    // focusIsWithin also counts the focus on the inner field, so the ring goes round the whole
    // panel and not round the borderless field.
    if (focusIsWithin(this))
        paintFocusRing(painter, QRectF(rect()), radius_, HomePalette::bgCard());
}

}  // namespace pralo
