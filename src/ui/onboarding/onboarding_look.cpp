/*
 * Holds the shared look and motion of the onboarding steps. It provides palette colours built once
 * on first use, label and font helpers, and text helpers that keep a last line from holding one
 * lone word. It also provides custom-painted widgets: pill and text buttons, cards, symbols, a
 * spinner, a progress bar, the app icon, a badge and a key cap. animateProperty is the common way
 * to move a property: each animation is named after its property, so a new call stops the one
 * before it. CrossFade swaps pages by fading a grabbed picture of the old page out over the new
 * page fading in. RevealEffect and UnderlayEffect are graphics effects that draw a widget partly
 * revealed, or with a glow behind it.
 */
#include "ui/onboarding/onboarding_look.h"

#include <algorithm>
#include <cmath>

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QTextLayout>
#include <QVariantAnimation>

#include "surfaces/accessible_role.h"
#include "surfaces/keyboard_focus.h"
#include "surfaces/symbols.h"

namespace pralo {

namespace OnboardingPalette {
// Each palette colour is a function-local static. initPaletteColor runs once, on the first call,
// and every later call returns the same object.
const QColor& accentHover() {
    static const QColor color = initPaletteColor(0.12, 0.16, 0.44);
    return color;
}
const QColor& blue() {
    static const QColor color = initPaletteColor(0.16, 0.20, 0.52);
    return color;
}
const QColor& orange() {
    static const QColor color = initPaletteColor(0.96, 0.56, 0.30);
    return color;
}
const QColor& purple() {
    static const QColor color = initPaletteColor(0.62, 0.38, 0.68);
    return color;
}
const QColor& teal() {
    static const QColor color = initPaletteColor(0.18, 0.62, 0.58);
    return color;
}
const QColor& green() {
    static const QColor color = initPaletteColor(0.30, 0.68, 0.38);
    return color;
}
const QColor& red() {
    static const QColor color = initPaletteColor(0.92, 0.34, 0.30);
    return color;
}
const QColor& standardRed() {
    static const QColor color = initPaletteColor(1.0, 0.23, 0.19);
    return color;
}
}  // namespace OnboardingPalette

QFont onboardingFont(FontWeight weight, double pixelSize) {
    return styleFont(weight, pixelSize);
}

// Qt::PlainText shows the text as written, even when it looks like markup.
QLabel* makeOnboardingLabel(const QString& text, FontWeight weight, double pixelSize,
                            const QColor& color, QWidget* parent, Qt::Alignment alignment,
                            bool wordWrap) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(onboardingFont(weight, pixelSize));
    label->setWordWrap(wordWrap);
    label->setAlignment(alignment);
    setLabelColor(label, color);
    return label;
}

// Returns the same label, so a heading can be marked inline where it is added to a layout.
QLabel* asHeading(QLabel* label) {
    markHeading(label);
    return label;
}

namespace {

// The number of lines `text` wraps into at `width`, and its last line.
int wrappedLines(const QString& text, const QFont& font, int width, QString* last) {
    // The text is laid out line by line at `width` with word wrap. Each new line raises the count
    // and overwrites *last with that line trimmed, so *last ends as the final line. `last` must
    // not be null.
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    int count = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++count;
        *last = text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return count;
}

}  // namespace

// Tries narrower widths in 2-pixel steps, down to half the width, looking for the widest one whose
// last line contains a space without adding a line. Example: at width 300 the text takes 2 lines
// ending in "continue". At 298, 296 and so on the line count holds, and when a word moves down so
// the last line becomes "to continue", that width is returned. If the text fits on one line,
// already ends with two words, or no such width exists, the width comes back unchanged.
int widthWithoutLoneWord(const QString& text, const QFont& font, int width) {
    QString last;
    const int lines = wrappedLines(text, font, width, &last);
    if (lines < 2 || last.contains(QLatin1Char(' '))) return width;
    for (int narrower = width - 2; narrower >= width / 2; narrower -= 2) {
        // The search stops at the first width that adds a line, so the result never has more lines
        // than the text has at full width.
        if (wrappedLines(text, font, narrower, &last) > lines) break;
        if (last.contains(QLatin1Char(' '))) return narrower;
    }
    return width;
}

// Splits the width freed by widthWithoutLoneWord between the left and right margins, which centres
// the narrower text block. Example: width 400 and sideMargin 20 give available = 360. A fitted
// width of 329 frees 31, so left = 15 and the margins become 35 and 36. Top and bottom margins are
// kept.
void keepLastWordsTogether(QLabel* label, int sideMargin, int width) {
    const int available = width - 2 * sideMargin;
    const int fitted = widthWithoutLoneWord(label->text(), label->font(), available);
    const int left = (available - fitted) / 2;
    const QMargins margins = label->contentsMargins();
    label->setContentsMargins(sideMargin + left, margins.top(),
                              sideMargin + (available - fitted - left), margins.bottom());
}

// Draws a white dot followed by "recording", with the whole row centred on `centre`. The row's
// width is dotSpace + gap + the text's advance. The dot is centred within dotSpace, so a changing
// dotDiameter (the key cap's pulse) never moves the text.
void drawRecordingRow(QPainter& painter, const QPointF& centre, qreal dotSpace, qreal dotDiameter,
                      qreal gap, const QFont& font, const QColor& textColor) {
    const QString text = QStringLiteral("recording");
    const QFontMetricsF metrics(font);
    const qreal rowWidth = dotSpace + gap + metrics.horizontalAdvance(text);
    const qreal left = centre.x() - rowWidth / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(left + dotSpace / 2, centre.y()), dotDiameter / 2, dotDiameter / 2);
    painter.setFont(font);
    painter.setPen(textColor);
    painter.drawText(QRectF(left + dotSpace + gap, centre.y() - metrics.height() / 2, rowWidth,
                            metrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
}

// ---------------------------------------------------------------------------
// Animation

void animateProperty(QObject* target, const QByteArray& property, const QVariant& value,
                     const Transition& transition, int delayMs) {
    // Earlier animations of the same property are direct children with this name, and each is
    // stopped and scheduled for deletion, so only the latest target value wins. Clearing each name
    // first means a later call before the deferred deletion does not find it again.
    const QString name = QStringLiteral("onboarding-animation:") + QString::fromLatin1(property);
    for (QAbstractAnimation* running :
         target->findChildren<QAbstractAnimation*>(name, Qt::FindDirectChildrenOnly)) {
        running->setObjectName(QString());
        running->stop();
        running->deleteLater();
    }
    // A change with a delay is animated even when the transition is not animated, so the value
    // still changes only after the pause.
    if (!transition.animated() && delayMs <= 0) {
        target->setProperty(property.constData(), value);
        return;
    }
    auto* animation = new QPropertyAnimation(target, property);
    animation->setEndValue(value);
    animation->setDuration(transition.durationMs);
    animation->setEasingCurve(transition.curve);
    QAbstractAnimation* run = animation;
    if (delayMs > 0) {
        // The start value is read when the delay is over, as a delayed start would.
        auto* group = new QSequentialAnimationGroup(target);
        group->addPause(delayMs);
        group->addAnimation(animation);
        run = group;
    } else {
        // In the grouped case the group takes ownership of the animation; without a group the
        // animation is parented directly to the target.
        animation->setParent(target);
    }
    // The name goes on the outermost animation, so the next call finds and stops a pending pause
    // as well.
    run->setObjectName(name);
    run->start(QAbstractAnimation::DeleteWhenStopped);
}

// Leaves a fading snapshot of `widget` above it, in the same parent and at the same geometry. The
// widget itself is untouched and can be deleted at once, as CrossFade does. Nothing happens when
// the transition is not animated, the widget is hidden, or it has no parent.
void fadeOutPictureOf(QWidget* widget, const Transition& transition) {
    if (!transition.animated() || !widget->isVisible() || !widget->parentWidget()) return;
    // Only grab() draws children with a graphics effect (a step's reveals)
    // where they are: render() through a painter moves each of them by its
    // own offset once more. Without a system background the grab leaves what
    // the widget does not paint transparent, instead of filling it with its
    // window colour, a band that would flash over the page.
    const bool ownBackground =
        widget->autoFillBackground() || widget->testAttribute(Qt::WA_NoSystemBackground);
    // The attribute is set only around grab() and cleared right after. A widget that fills its own
    // background, or already has the attribute, is left as it is.
    if (!ownBackground) widget->setAttribute(Qt::WA_NoSystemBackground);
    const QPixmap snapshot = widget->grab();
    if (!ownBackground) widget->setAttribute(Qt::WA_NoSystemBackground, false);
    auto* picture = new QLabel(widget->parentWidget());
    // The picture lets mouse events through, so clicks reach the page underneath while it fades.
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    picture->setPixmap(snapshot);
    picture->setGeometry(widget->geometry());
    auto* effect = new QGraphicsOpacityEffect(picture);
    effect->setOpacity(1.0);
    picture->setGraphicsEffect(effect);
    picture->show();
    picture->raise();
    // The animation belongs to the effect, which belongs to the picture. When the fade finishes
    // the picture is deleted, and the effect goes with it.
    auto* animation = new QPropertyAnimation(effect, "opacity", effect);
    animation->setEndValue(0.0);
    animation->setDuration(transition.durationMs);
    animation->setEasingCurve(transition.curve);
    QObject::connect(animation, &QAbstractAnimation::finished, picture, &QObject::deleteLater);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

LaterOnce::LaterOnce(QObject* context, std::function<void()> action)
    : context_(context), action_(std::move(action)) {}

// Merges calls: any number of requests before the event loop reaches the queued call lead to a
// single run of action_. pending_ is cleared before action_ runs, so the action may call request()
// again and get one more run.
void LaterOnce::request() {
    if (pending_) return;
    pending_ = true;
    QMetaObject::invokeMethod(
        context_,
        [this] {
            pending_ = false;
            action_();
        },
        Qt::QueuedConnection);
}

RevealEffect::RevealEffect(qreal offset, qreal scaleFrom, QObject* parent)
    : QGraphicsEffect(parent), offset_(offset), scaleFrom_(scaleFrom) {}

// A progress equal to the current one is ignored. Otherwise the bounding rect is refreshed,
// because it must be current before the repaint.
void RevealEffect::setProgress(qreal progress) {
    if (qFuzzyCompare(progress_, progress)) return;
    progress_ = progress;
    updateBoundingRect();
    update();
}

// The drawn area reaches |offset_| further down, so content shifted by the offset is not clipped.
QRectF RevealEffect::boundingRectFor(const QRectF& rect) const {
    return rect.adjusted(0, 0, 0, std::abs(offset_));
}

// Progress is clamped to [0, 1]. At 0 nothing is drawn, although the widget keeps its room in the
// layout. At 1 the source is drawn with no transform. In between, opacity is p, the content is
// shifted by offset * (1 - p), and it is scaled from scaleFrom up to 1 around its centre. Example:
// offset 12, scaleFrom 0.9 and p 0.5 give half opacity, a 6-pixel shift and scale 0.95.
void RevealEffect::draw(QPainter* painter) {
    const qreal p = std::clamp(progress_, 0.0, 1.0);
    if (p <= 0.0) return;
    if (p >= 1.0) {
        drawSource(painter);
        return;
    }
    const QRectF source = sourceBoundingRect();
    painter->save();
    painter->setOpacity(painter->opacity() * p);
    painter->translate(0, offset_ * (1.0 - p));
    const qreal scale = scaleFrom_ + (1.0 - scaleFrom_) * p;
    if (!qFuzzyCompare(scale, 1.0)) {
        painter->translate(source.center());
        painter->scale(scale, scale);
        painter->translate(-source.center());
    }
    drawSource(painter);
    painter->restore();
}

// ---------------------------------------------------------------------------
// CrossFade

CrossFade::CrossFade(QWidget* parent) : QWidget(parent) {}

void CrossFade::setPage(QWidget* page, const Transition& transition, bool focus) {
    // The swap fades only when the transition is animated and the CrossFade is visible with a
    // non-empty size; otherwise the old page is replaced at once.
    const bool fade = transition.animated() && isVisible() && !size().isEmpty();
    if (page_) {
        // What was on screen fades out as a picture: the page itself goes now.
        if (fade) fadeOutPictureOf(page_, transition);
        delete page_.data();
    }
    page_ = page;
    // A null page leaves the CrossFade empty; the old page has already been deleted.
    if (!page) return;
    page->setParent(this);
    // The page fills the whole CrossFade, and resizeEvent keeps it that way.
    page->setGeometry(rect());
    if (fade) {
        // The new page starts at opacity 0 and the animation raises it to 1 over the same duration
        // as the old picture's fade.
        auto* effect = new QGraphicsOpacityEffect(page);
        effect->setOpacity(0.0);
        page->setGraphicsEffect(effect);
        auto* animation = new QPropertyAnimation(effect, "opacity", effect);
        animation->setEndValue(1.0);
        animation->setDuration(transition.durationMs);
        animation->setEasingCurve(transition.curve);
        // Once in, the page draws directly again.
        QPointer<QWidget> shown(page);
        connect(animation, &QAbstractAnimation::finished, page, [shown] {
            if (shown) shown->setGraphicsEffect(nullptr);
        });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    page->show();
    // The picture of the old page stays on top while it fades.
    for (QLabel* picture : findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) picture->raise();
    if (focus) focusPageStart();
}

void CrossFade::focusPageStart() {
    if (!page_) return;
    // The keyboard starts at the top of the new page, on its heading: a
    // screen reader says where the user is, and the first Tab reaches its
    // first control (left alone, the window would give the first control
    // the focus unseen, and that Tab would go to the second). A page that
    // focused a control of its own as it came keeps it.
    QWidget* focus = window()->focusWidget();
    // focusScreenStart is called only when the focus is outside the new page or nowhere.
    if (!focus || !page_->isAncestorOf(focus)) focusScreenStart(page_);
}

QSize CrossFade::sizeHint() const {
    // The preferred size is the page's; empty, it is 0 x 0.
    return page_ ? page_->sizeHint() : QSize(0, 0);
}

QSize CrossFade::minimumSizeHint() const {
    // A minimum of 0 x 0 lets layouts shrink the CrossFade below its page's size.
    return {0, 0};
}

void CrossFade::resizeEvent(QResizeEvent*) {
    if (page_) page_->setGeometry(rect());
}

// ---------------------------------------------------------------------------
// PillButton

PillButton::PillButton(const QString& title, bool isAccent, QWidget* parent)
    : PaintedButton(parent), isAccent_(isAccent) {
    setText(title);
    setFont(onboardingFont(FontWeight::DemiBold, 15));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // With a Fixed size policy, sizeHint is the size the button gets in a layout.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PillButton::setAccent(bool accent) {
    if (isAccent_ == accent) return;
    isAccent_ = accent;
    update();
}

void PillButton::setDrawOpacity(qreal opacity) {
    if (qFuzzyCompare(drawOpacity_, opacity)) return;
    drawOpacity_ = opacity;
    update();
}

QColor PillButton::fillColor() const {
    if (isAccent_)
        return isHovering_ ? OnboardingPalette::accentHover() : OnboardingPalette::accent();
    // An accent button is filled with the accent colour. Any other button gets a faint black fill,
    // at 6 % on hover and 3 % otherwise.
    return QColor::fromRgbF(0, 0, 0, isHovering_ ? 0.06f : 0.03f);
}

QColor PillButton::edgeColor() const {
    // The faint capsule alone reads as a button that does nothing: a
    // secondary button that works shows its edge, 3:1 against the page.
    return isAccent_ ? QColor() : withAlpha(OnboardingPalette::textPrimary(), 0.55);
}

QSize PillButton::sizeHint() const {
    const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
    // The text width counts as at least 190, and 56 is added for padding. A 120-pixel title gives
    // 246 x 52; a 220-pixel title gives 276 x 52.
    return {std::max(190, textWidth) + 56, 52};
}

void PillButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Held down, the label dims a little, as plain buttons do.
    painter.setOpacity(drawOpacity_ * (isDown() ? 0.8 : 1.0));
    const QRectF area = rect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(fillColor());
    // A corner radius of half the height makes the ends fully round.
    painter.drawRoundedRect(area, area.height() / 2, area.height() / 2);
    const QColor edge = edgeColor();
    if (edge.isValid()) {
        // The rect is inset by 0.75, half the 1.5-pixel pen, so the stroke lies wholly inside the
        // button.
        const QRectF line = area.adjusted(0.75, 0.75, -0.75, -0.75);
        painter.setPen(QPen(edge, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(line, line.height() / 2, line.height() / 2);
    }
    // Full strength also on the dimmed Continue: the keyboard is there.
    drawFocusRing(painter, area, area.height() / 2, fillColor(), edge);
    painter.setPen(isAccent_ ? OnboardingPalette::accentText()
                             : OnboardingPalette::textSecondary());
    painter.setFont(font());
    painter.drawText(area, Qt::AlignCenter, text());
}

void PillButton::enterEvent(QEnterEvent* event) {
    // The hover flag only changes the fill colour; update() repaints with it.
    isHovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PillButton::leaveEvent(QEvent* event) {
    isHovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---------------------------------------------------------------------------
// TextButton

TextButton::TextButton(const QString& title, FontWeight weight, double pixelSize,
                       const QColor& color, QWidget* parent)
    : PaintedButton(parent), color_(color) {
    setText(title);
    setFont(onboardingFont(weight, pixelSize));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TextButton::setLeadingSymbol(const QString& symbol, double pixelSize, int gap) {
    symbol_ = symbol;
    symbolSize_ = pixelSize;
    gap_ = gap;
    // updateGeometry tells the layout that sizeHint has grown by the symbol and its gap.
    updateGeometry();
    update();
}

void TextButton::setUnderline(bool underline) {
    QFont f = font();
    f.setUnderline(underline);
    setFont(f);
    // Only the font changes; it is copied, changed and set back.
    updateGeometry();
}

QSize TextButton::sizeHint() const {
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(text());
    // Example: a 40-pixel title with a 12-pixel symbol and a 4-pixel gap gives a width of 56
    // before the ring room on each side is added.
    if (!symbol_.isEmpty()) width += qCeil(symbolSize_) + gap_;
    return {width + 2 * kTextRingRoomX,
            std::max(metrics.height(), qCeil(symbolSize_)) + 2 * kTextRingRoomY};
}

void TextButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The focus ring is drawn before the opacity drops, so it stays at full strength while the
    // label dims to 0.6 when held.
    drawFocusRing(painter, QRectF(rect()), 6, QColor());
    painter.setOpacity(isDown() ? 0.6 : 1.0);
    // The content starts after the ring room, so the ring has space around the text.
    qreal x = kTextRingRoomX;
    if (!symbol_.isEmpty()) {
        const QPixmap glyph = symbolPixmap(symbol_, color_, symbolSize_, devicePixelRatioF());
        const qreal y = (height() - symbolSize_) / 2.0;
        painter.drawPixmap(QPointF(x, y), glyph);
        x += symbolSize_ + gap_;
    }
    painter.setPen(color_);
    painter.setFont(font());
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---------------------------------------------------------------------------
// CardFrame

CardFrame::CardFrame(qreal radius, const QColor& fill, const QColor& border, qreal borderWidth,
                     QWidget* parent)
    : QWidget(parent), radius_(radius), fill_(fill), border_(border), borderWidth_(borderWidth) {}

void CardFrame::setColors(const QColor& fill, const QColor& border, qreal borderWidth) {
    fill_ = fill;
    border_ = border;
    borderWidth_ = borderWidth;
    update();
}

void CardFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The rounded rect is inset by half the border width, so the stroke stays inside the widget.
    const qreal inset = borderWidth_ / 2;
    const QRectF area = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.setPen(borderWidth_ > 0 ? QPen(border_, borderWidth_) : QPen(Qt::NoPen));
    painter.setBrush(fill_);
    painter.drawRoundedRect(area, radius_, radius_);
    // The focus ring is drawn over the card whenever focusIsWithin(this) holds.
    if (focusIsWithin(this)) paintFocusRing(painter, QRectF(rect()), radius_, fill_, border_);
}

// ---------------------------------------------------------------------------
// SymbolView

SymbolView::SymbolView(const QString& symbol, double pixelSize, const QColor& color,
                       QWidget* parent)
    : QWidget(parent), symbol_(symbol), pixelSize_(pixelSize), color_(color) {
    // The size is the pixel size rounded up. Mouse events pass through to the widget underneath.
    setFixedSize(qCeil(pixelSize), qCeil(pixelSize));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setColor(const QColor& color) {
    if (color_ == color) return;
    color_ = color;
    update();
}

void SymbolView::setSymbol(const QString& symbol) {
    if (symbol_ == symbol) return;
    symbol_ = symbol;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap glyph = symbolPixmap(symbol_, color_, pixelSize_, devicePixelRatioF());
    // The offset uses the pixmap's device-independent size rather than pixelSize, which centres
    // the glyph exactly.
    const QSizeF size = glyph.deviceIndependentSize();
    painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2),
                       glyph);
}

// ---------------------------------------------------------------------------
// BusyIndicator

BusyIndicator::BusyIndicator(int size, const QColor& color, QWidget* parent)
    : QWidget(parent), color_(color), spin_(new QVariantAnimation(this)) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    spin_->setStartValue(0.0);
    spin_->setEndValue(360.0);
    // One turn takes 900 ms and loops without end; each value change stores the angle and
    // repaints.
    spin_->setDuration(900);
    spin_->setLoopCount(-1);
    connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        angle_ = value.toReal();
        update();
    });
}

bool BusyIndicator::isSpinning() const {
    return spin_->state() == QAbstractAnimation::Running;
}

void BusyIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The indicator spins only while it is shown; hideEvent stops it.
    spin_->start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    spin_->stop();
    QWidget::hideEvent(event);
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is a tenth of the width, but at least 2: a 20-pixel spinner gets 2, a 40-pixel one
    // gets 4. The rect is inset by one pen width.
    const qreal pen = std::max(2.0, width() / 10.0);
    const QRectF area = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    painter.setPen(QPen(withAlpha(color_, 0.15), pen));
    painter.drawEllipse(area);
    painter.setPen(QPen(color_, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts sixteenths of a degree, counter-clockwise.
    painter.drawArc(area, int(-angle_ * 16), 100 * 16);
}

// ---------------------------------------------------------------------------
// ProgressBarView

ProgressBarView::ProgressBarView(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Read as how far the set-up has come, in percent.
    exposeAsProgressBar(this, [this] { return std::clamp(progress_, 0.0, 1.0) * 100.0; });
    setAccessibleName(QStringLiteral("Setup progress"));
}

void ProgressBarView::setProgress(qreal progress, bool animated) {
    // progress_ holds the target at once; the drawn value shown_ follows it through the
    // shownProgress property, animated over 300 ms when asked.
    const bool changed = !qFuzzyCompare(progress_, progress);
    progress_ = progress;
    animateProperty(this, "shownProgress", progress,
                    animated ? Transition::easeInOut(300) : Transition::none());
    // A change is announced only when the target actually moves.
    if (changed) announceProgress(this);
}

void ProgressBarView::setShownProgress(qreal progress) {
    shown_ = progress;
    update();
}

void ProgressBarView::setPresence(qreal presence) {
    presence_ = presence;
    // The height is kHeight scaled by the presence clamped to [0, 1]: presence 0.5 gives half of
    // kHeight, rounded.
    setFixedHeight(qRound(kHeight * std::clamp(presence, 0.0, 1.0)));
    // Gone, it is gone for screen readers too.
    setVisible(presence > 0);
    update();
}

QSize ProgressBarView::sizeHint() const {
    return {560, qRound(kHeight * presence_)};
}

void ProgressBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setOpacity(std::clamp(presence_, 0.0, 1.0));
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.04f));
    // A faint track spans the width, and the accent fill covers shown_ of it from the left.
    painter.fillRect(QRectF(0, 0, shown_ * width(), height()), OnboardingPalette::accent());
}

// ---------------------------------------------------------------------------
// AppIconShape

AppIconShape::AppIconShape(int size, QWidget* parent) : QWidget(parent), size_(size) {
    setFixedSize(size, size);
}

void AppIconShape::setDisplayScale(qreal scale) {
    // The scale is applied around the centre in paintEvent; the widget's size does not change.
    scale_ = scale;
    update();
}

void AppIconShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(size_ / 2.0, size_ / 2.0);
    painter.scale(scale_, scale_);
    painter.translate(-size_ / 2.0, -size_ / 2.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(OnboardingPalette::accent());
    // The corner radius is 22 % of the side.
    const double radius = size_ * 0.22;
    painter.drawRoundedRect(QRectF(0, 0, size_, size_), radius, radius);

    // The waveform: five rounded bars, about as tall as the symbol's point size.
    const double glyph = size_ * 0.42;
    const double heights[] = {0.45, 0.8, 1.0, 0.7, 0.4};
    const double barWidth = glyph * 0.12;
    const double step = glyph * 0.2;
    const double left = (size_ - (4 * step + barWidth)) / 2;
    painter.setBrush(Qt::white);
    for (int i = 0; i < 5; ++i) {
        const double h = glyph * heights[i];
        const QRectF bar(left + i * step, (size_ - h) / 2, barWidth, h);
        painter.drawRoundedRect(bar, barWidth / 2, barWidth / 2);
    }
}

// ---------------------------------------------------------------------------
// IconBadge

IconBadge::IconBadge(const QString& symbol, const QColor& color, int size, QWidget* parent)
    : QWidget(parent), symbol_(symbol), color_(color), size_(size) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(QRectF(0, 0, size_, size_));
    // The white glyph is 45 % of the badge and centred on it.
    const double glyphSize = size_ * 0.45;
    const QPixmap glyph = symbolPixmap(symbol_, Qt::white, glyphSize, devicePixelRatioF());
    painter.drawPixmap(QPointF((size_ - glyphSize) / 2, (size_ - glyphSize) / 2), glyph);
}

// ---------------------------------------------------------------------------
// KeyCapView

namespace {

// The peak scale of the glow while recording.
constexpr qreal kPulseHeld = 1.08;

// One breath: up to the held scale and back, each half eased in and out.
qreal breathCurve(qreal t) {
    // Each half of t is eased separately: t 0 to 0.5 maps to 0 to 0.5, and 0.5 to 1 maps to 0.5 to
    // 1. With the key value at 0.5, the pulse eases 1 to 1.08 and back. Example: t = 0.25 gives
    // 0.5 * InOutQuad(0.5) = 0.25.
    const QEasingCurve half(QEasingCurve::InOutQuad);
    return t < 0.5 ? 0.5 * half.valueForProgress(2 * t)
                   : 0.5 + 0.5 * half.valueForProgress(2 * t - 1);
}

// How far the breathing glow reaches beyond the frame on each side.
int glowReach(int side) {
    // The glow is the side plus 16, scaled to the peak; the reach is half of what exceeds the
    // side, rounded up, plus 1. Example: side 40 gives (56 * 1.08 - 40) / 2 = 10.24, so 11 + 1 =
    // 12.
    return qCeil(((side + 16) * kPulseHeld - side) / 2.0) + 1;
}

// Draws what lies behind a widget and reaches beyond it (a glow, a ring),
// then the widget itself. Like a shadow, it is neither clipped by the
// widget's frame nor given room in the layout.
class UnderlayEffect : public QGraphicsEffect {
public:
    UnderlayEffect(QMargins reach, std::function<void(QPainter&)> paint, QObject* parent)
        : QGraphicsEffect(parent), reach_(reach), paint_(std::move(paint)) {}

    QRectF boundingRectFor(const QRectF& rect) const override {
        return rect.marginsAdded(QMarginsF(reach_));
    }

protected:
    // The underlay is painted inside save/restore, so its pen, brush and opacity do not change how
    // the source is drawn on top.
    void draw(QPainter* painter) override {
        painter->save();
        paint_(*painter);
        painter->restore();
        drawSource(painter);
    }

private:
    QMargins reach_;
    std::function<void(QPainter&)> paint_;
};

void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(rect, radius, radius);
}

}  // namespace

KeyCapView::KeyCapView(const QString& label, int width, int height, double fontSize,
                       QWidget* parent)
    : QWidget(parent), label_(label), width_(width), height_(height), fontSize_(fontSize) {
    // A longer name (a desktop's chord) widens the key: its text keeps a
    // margin as wide as the text is tall.
    const QFontMetricsF metrics(onboardingFont(FontWeight::DemiBold, fontSize_));
    // The width grows to fit the label plus a margin of fontSize on each side. Example: fontSize
    // 14 and a 100-pixel label give ceil(128) = 128, used when it exceeds the given width.
    width_ = std::max(
        width_, static_cast<int>(std::ceil(metrics.horizontalAdvance(label_) + 2 * fontSize_)));
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The effect is given the glow's reach, so the glow and ring can be drawn outside the fixed
    // frame.
    setGraphicsEffect(new UnderlayEffect(
        glowReach(), [this](QPainter& painter) { paintGlow(painter); }, this));
    setAccessibleRole(this, QAccessible::StaticText);
    setAccessibleName(keyCapName(label_, false));
}

QString keyCapName(const QString& key, bool held) {
    // A desktop's chord ("Ctrl+Alt+Space") names itself; a single key is
    // called one.
    const QString name = key.contains(u'+') ? key : key + QStringLiteral(" key");
    return held ? name + QStringLiteral(", recording") : name;
}

QMargins KeyCapView::glowReach() const {
    // Each axis gets its own reach from the file-local function, using that axis's side.
    const int x = pralo::glowReach(width_);
    const int y = pralo::glowReach(height_);
    return {x, y, x, y};
}

QSize KeyCapView::sizeHint() const {
    return {width_, height_};
}

QRectF KeyCapView::frameRect() const {
    return QRectF(0, 0, width_, height_);
}

namespace {
QRectF centredOn(const QRectF& frame, qreal w, qreal h, qreal dy) {
    return QRectF(frame.center().x() - w / 2, frame.center().y() - h / 2 + dy, w, h);
}
}  // namespace

QRectF KeyCapView::glowRect() const {
    // The glow is 16 larger than the frame, then scaled by the current pulse around the same
    // centre.
    const QRectF glow = centredOn(frameRect(), width_ + 16, height_ + 16, 0);
    return centredOn(glow, glow.width() * pulse_, glow.height() * pulse_, 0);
}

QRectF KeyCapView::ringRect() const {
    return centredOn(frameRect(), width_ + 8, height_ + 8, 0);
}

QRectF KeyCapView::faceRect() const {
    // The face grows by 2 px of height at full press and sits 1 px below the centre.
    const qreal h = (height_ - 8) + 2 * press_;
    return centredOn(frameRect(), width_ - 6, h, 1);
}

QRectF KeyCapView::rimRect() const {
    return centredOn(frameRect(), width_ - 4, height_ - 3, -1.5);
}

QString KeyCapView::shownText() const {
    return isPressed_ ? QStringLiteral("recording") : label_;
}

void KeyCapView::setPressed(bool pressed) {
    // Setting the state it already has does nothing, so the press animation and the breathing are
    // not restarted.
    if (isPressed_ == pressed) return;
    isPressed_ = pressed;
    setAccessibleName(keyCapName(label_, pressed));
    animateProperty(this, "pressProgress", pressed ? 1.0 : 0.0, Transition::easeInOut(150));
    // Any earlier breathing animation is deleted before a new one starts or the glow settles, so
    // at most one runs.
    delete breathing_.data();
    if (pressed) {
        // Breathes from the change on, 0.8 s each way, until released.
        auto* animation = new QVariantAnimation(this);
        animation->setStartValue(1.0);
        animation->setKeyValueAt(0.5, kPulseHeld);
        animation->setEndValue(1.0);
        animation->setDuration(1600);
        QEasingCurve curve;
        curve.setCustomType(breathCurve);
        animation->setEasingCurve(curve);
        connect(animation, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { setPulseScale(value.toReal()); });
        // A loop count of -1 repeats the breath until the next setPressed(false) deletes it.
        animation->setLoopCount(-1);
        breathing_ = animation;
        pulse_ = kPulseHeld;
        animation->start();
    } else {
        // Released, the glow returns to its resting size.
        setPulseScale(1.0);
    }
    update();
}

void KeyCapView::setPressProgress(qreal progress) {
    press_ = progress;
    update();
}

void KeyCapView::setPulseScale(qreal scale) {
    pulse_ = scale;
    update();
}

void KeyCapView::paintGlow(QPainter& painter) const {
    const qreal p = std::clamp(press_, 0.0, 1.0);
    if (p <= 0) return;
    const QColor red = OnboardingPalette::standardRed();
    painter.setRenderHint(QPainter::Antialiasing);
    // The glow's opacity follows the press progress, so it fades in and out with the key.
    painter.setOpacity(painter.opacity() * p);
    fillRounded(painter, glowRect(), 12, withAlpha(red, 0.15));
    painter.setPen(QPen(withAlpha(red, 0.5), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(ringRect(), 10, 10);
}

void KeyCapView::paintEvent(QPaintEvent*) {
    // The glow and the ring lie behind, drawn by the underlay effect.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = frameRect();
    const qreal p = std::clamp(press_, 0.0, 1.0);
    // The dark rim below the key fades out as the press progresses and is skipped once the key is
    // fully pressed.
    if (p < 1) {
        painter.setOpacity(1.0 - p);
        fillRounded(painter, rimRect(), 8, QColor::fromRgbF(0, 0, 0, 0.12f));
        painter.setOpacity(1.0);
    }
    // The base drops by p pixels, and its colour, like the face's, blends from grey to red by p.
    const QRectF base = centredOn(frame, width_ - 4, height_ - 4, p);
    fillRounded(painter, base, 8, mixColors(rgba(0.18, 0.18, 0.22), rgba(0.85, 0.15, 0.15), p));
    fillRounded(painter, faceRect(), 7,
                mixColors(rgba(0.26, 0.26, 0.30), rgba(0.95, 0.22, 0.22), p));

    // The label row: the key's name while up, a dot and "recording" while down.
    const QFont font = onboardingFont(FontWeight::DemiBold, fontSize_);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    // The label row rises from 1 px below the centre to 1 px above it as the key goes down.
    const qreal rowY = frame.center().y() + (1 - 2 * p);
    if (p < 1) {
        painter.setOpacity(1.0 - p);
        painter.setPen(rgba(0.85, 0.85, 0.88));
        painter.drawText(
            QRectF(frame.left(), rowY - metrics.height() / 2, frame.width(), metrics.height()),
            Qt::AlignCenter, label_);
    }
    if (p > 0) {
        painter.setOpacity(p);
        // The dot is 8 px times the current pulse and sits in a fixed 8-pixel slot, so only the
        // dot breathes and the text stays in place.
        drawRecordingRow(painter, QPointF(frame.center().x(), rowY), 8, 8 * pulse_, 8, font,
                         Qt::white);
    }
}

}  // namespace pralo
