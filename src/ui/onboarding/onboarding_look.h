#pragma once

#include <functional>

#include <QAbstractButton>
#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QGraphicsEffect>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "surfaces/painted_button.h"
#include "surfaces/style.h"
#include "surfaces/window_palette.h"

class QAbstractAnimation;
class QLabel;
class QVariantAnimation;

namespace pralo {

// The onboarding's one visual vocabulary: its palette, type, symbols, the
// shared controls and the way its screens animate. Every onboarding view (and
// the ready notice) draws from here.

// The sixteen colours (nine of them the home window's too), plus the red the
// key cap glows in; each made once on first use.
namespace OnboardingPalette {
using WindowPalette::accent;
using WindowPalette::accentText;
using WindowPalette::bg;
using WindowPalette::bgCard;
using WindowPalette::cardBorder;
using WindowPalette::success;
using WindowPalette::textPrimary;
using WindowPalette::textSecondary;
using WindowPalette::textTertiary;
const QColor& accentHover();  // the primary button under the pointer
const QColor& blue();         // badge colours
const QColor& orange();
const QColor& purple();
const QColor& teal();
const QColor& green();
const QColor& red();  // glow of the welcome demo's key
// The desktop's usual alarm red (the key cap's pressed glow and ring, error texts).
const QColor& standardRed();
}  // namespace OnboardingPalette

// Lato at the given weight and pixel size.
QFont onboardingFont(FontWeight weight, double pixelSize);

// A plain-text label (nothing in it is interpreted as markup).
QLabel* makeOnboardingLabel(const QString& text, FontWeight weight, double pixelSize,
                            const QColor& color, QWidget* parent,
                            Qt::Alignment alignment = Qt::AlignHCenter | Qt::AlignTop,
                            bool wordWrap = true);

// `label`, read as its screen's heading (markHeading).
QLabel* asHeading(QLabel* label);
// The widest width up to `width` at which `text`, wrapped at word boundaries
// in `font`, ends with at least two words on its last line (no word left
// alone there) and takes no more lines than at `width`; `width` itself where
// that holds already or cannot be had.
int widthWithoutLoneWord(const QString& text, const QFont& font, int width);
// Narrows a wrapping label's text, centred between its side margins
// `sideMargin`, to that width (its top and bottom margins stay).
void keepLastWordsTogether(QLabel* label, int sideMargin, int width);

// The row a held key shows: a white dot `dotSpace` wide (drawn `dotDiameter`
// across), `gap`, then "recording" in `font` and `textColor`, centred on `centre`.
void drawRecordingRow(QPainter& painter, const QPointF& centre, qreal dotSpace, qreal dotDiameter,
                      qreal gap, const QFont& font, const QColor& textColor);

// How a change animates: its duration and curve. A zero duration changes at once.
struct Transition {
    int durationMs = 0;
    QEasingCurve curve = QEasingCurve::InOutQuad;

    static Transition none() { return {}; }
    static Transition easeInOut(int ms) { return {ms, QEasingCurve::InOutQuad}; }
    static Transition easeOut(int ms) { return {ms, QEasingCurve::OutQuad}; }
    bool animated() const { return durationMs > 0; }
};

// Animates `property` of `target` to `value` with `transition`, starting after
// `delayMs`. An earlier animation of the same property of the same object is
// stopped first, so the latest change always wins. Without a duration (and
// delay) the value is set at once. The animation belongs to `target`.
void animateProperty(QObject* target, const QByteArray& property, const QVariant& value,
                     const Transition& transition, int delayMs = 0);

// Lays a picture of `widget` as it looks now over it and fades the picture
// out with `transition`, so whatever the widget turns into fades in beneath.
// Nothing without a duration or while the widget is hidden.
void fadeOutPictureOf(QWidget* widget, const Transition& transition);

// Runs an action from the event loop, once for any number of requests made
// before it runs. Views swap their content this way, never from inside the
// handler of the content being replaced.
class LaterOnce {
public:
    LaterOnce(QObject* context, std::function<void()> action);
    void request();

private:
    QObject* context_;
    std::function<void()> action_;
    bool pending_ = false;
};

// Draws its widget faded, lowered and scaled by one `progress` (0 hidden:
// transparent, `offset` lower and at `scaleFrom`; 1 in place). For the staged
// reveals of the steps.
class RevealEffect : public QGraphicsEffect {
    Q_OBJECT
    Q_PROPERTY(qreal progress READ progress WRITE setProgress)
public:
    RevealEffect(qreal offset, qreal scaleFrom, QObject* parent = nullptr);
    qreal progress() const { return progress_; }
    void setProgress(qreal progress);
    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    qreal offset_;
    qreal scaleFrom_;
    qreal progress_ = 1.0;
};

// One page at a time. A new page replaces the current one, which is destroyed
// at once (its timers and local state go with it); while the transition runs,
// a picture of the old page fades out where the new page fades in. The new
// page takes the keyboard focus, so that Tab starts at its top.
class CrossFade : public QWidget {
    Q_OBJECT
public:
    explicit CrossFade(QWidget* parent = nullptr);
    // Takes ownership of `page` (null: an empty area). With `focus` false the
    // caller gives the page the focus (focusPageStart) once it knows the page
    // stays.
    void setPage(QWidget* page, const Transition& transition, bool focus = true);
    QWidget* page() const { return page_; }
    // Puts the keyboard at the start of the page, unless a control of the
    // page took it as it came.
    void focusPageStart();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QWidget> page_;
};

// The capsule button: a title on a filled capsule, at least 246 x 52, never
// truncating its title. The primary look is the accent capsule; the
// secondary one a faint capsule with a visible edge. A Continue that does
// nothing yet is drawn dimmed (`setDrawOpacity`), edge and all.
class PillButton : public PaintedButton {
    Q_OBJECT
public:
    PillButton(const QString& title, bool isAccent, QWidget* parent = nullptr);

    bool isAccent() const { return isAccent_; }
    void setAccent(bool accent);
    bool isHovering() const { return isHovering_; }
    // The whole button drawn at this opacity (the dimmed Continue).
    qreal drawOpacity() const { return drawOpacity_; }
    void setDrawOpacity(qreal opacity);
    // The capsule's fill for the current look.
    QColor fillColor() const;
    // The line round the secondary capsule (none on the primary one).
    QColor edgeColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool isAccent_;
    bool isHovering_ = false;
    qreal drawOpacity_ = 1.0;
};

// A borderless text button ("Cancel", "Try again", "Skip", "Back"): its label
// is the whole target, optionally led by a symbol and underlined, with room
// around it for the focus ring.
class TextButton : public PaintedButton {
    Q_OBJECT
public:
    TextButton(const QString& title, FontWeight weight, double pixelSize, const QColor& color,
               QWidget* parent = nullptr);
    void setLeadingSymbol(const QString& symbol, double pixelSize, int gap);
    void setUnderline(bool underline);
    QColor color() const { return color_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    QString symbol_;
    double symbolSize_ = 0;
    int gap_ = 0;
};

// A rounded panel: a fill and a hairline outline behind its children.
class CardFrame : public QWidget {
    Q_OBJECT
public:
    CardFrame(qreal radius, const QColor& fill, const QColor& border, qreal borderWidth = 1,
              QWidget* parent = nullptr);
    void setColors(const QColor& fill, const QColor& border, qreal borderWidth = 1);
    QColor fill() const { return fill_; }
    QColor border() const { return border_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal radius_;
    QColor fill_;
    QColor border_;
    qreal borderWidth_;
};

// A symbol drawn in one colour.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString& symbol, double pixelSize, const QColor& color,
               QWidget* parent = nullptr);
    void setColor(const QColor& color);
    void setSymbol(const QString& symbol);
    QString symbol() const { return symbol_; }
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    double pixelSize_;
    QColor color_;
};

// The indeterminate progress indicator: a turning arc. It turns only while it
// is on screen.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    BusyIndicator(int size, const QColor& color, QWidget* parent = nullptr);
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor color_;
    qreal angle_ = 0;
    QVariantAnimation* spin_;
};

// The thin progress line at the top of the onboarding window: the track in
// 4 % black, the accent fill `progress` of the width. Changes of the progress
// glide over 0.3 s. `presence` (0..1) fades the line in and out together with
// its height (0 to 3).
class ProgressBarView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal shownProgress READ shownProgress WRITE setShownProgress)
    Q_PROPERTY(qreal presence READ presence WRITE setPresence)
public:
    explicit ProgressBarView(QWidget* parent = nullptr);

    // The completed fraction (not clamped); the fill glides there.
    qreal progress() const { return progress_; }
    void setProgress(qreal progress, bool animated = true);
    // Where the fill stands now, in the glide.
    qreal shownProgress() const { return shown_; }
    void setShownProgress(qreal progress);
    qreal presence() const { return presence_; }
    void setPresence(qreal presence);

    static constexpr int kHeight = 3;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal progress_ = 0;
    qreal shown_ = 0;
    qreal presence_ = 1;
};

// The product mark: a rounded square in the accent colour with a white waveform.
class AppIconShape : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal displayScale READ displayScale WRITE setDisplayScale)
public:
    explicit AppIconShape(int size, QWidget* parent = nullptr);
    // The mark drawn scaled about its centre (the reveal grows it from half size).
    qreal displayScale() const { return scale_; }
    void setDisplayScale(qreal scale);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int size_;
    qreal scale_ = 1.0;
};

// A symbol in white on a coloured disc.
class IconBadge : public QWidget {
    Q_OBJECT
public:
    IconBadge(const QString& symbol, const QColor& color, int size, QWidget* parent = nullptr);
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    QColor color_;
    int size_;
};

// What a screen reader calls a drawn key: "Left Control key", and while it
// is held "Left Control key, recording", as the key then shows.
QString keyCapName(const QString& key, bool held);

// A keyboard key that visibly goes down, turns red, shows "recording" and
// breathes while the trigger key is held. The widget is the key's frame,
// width x height, and lays out as that; the glow and ring draw beyond it,
// unclipped, over whatever is around (room the page keeps free).
class KeyCapView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal pressProgress READ pressProgress WRITE setPressProgress)
    Q_PROPERTY(qreal pulseScale READ pulseScale WRITE setPulseScale)
public:
    KeyCapView(const QString& label, int width, int height, double fontSize,
               QWidget* parent = nullptr);

    bool isPressed() const { return isPressed_; }
    // Animates to the new look over 0.15 s; pressed, the glow breathes
    // between 1.0 and 1.08 (0.8 s each way) until released.
    void setPressed(bool pressed);
    QString label() const { return label_; }
    // The text the key shows now.
    QString shownText() const;

    qreal pressProgress() const { return press_; }
    void setPressProgress(qreal progress);
    qreal pulseScale() const { return pulse_; }
    void setPulseScale(qreal scale);

    // The key's own frame: the widget's rectangle.
    QRectF frameRect() const;
    // Layer rectangles in widget coordinates, as drawn now (the glow and
    // ring reach outside the widget).
    QRectF glowRect() const;
    QRectF ringRect() const;
    QRectF faceRect() const;
    QRectF rimRect() const;
    // How far the glow reaches beyond the frame on each side at its fullest:
    // whatever lies nearer is painted over while the key is held.
    QMargins glowReach() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintGlow(QPainter& painter) const;

    QString label_;
    int width_;
    int height_;
    double fontSize_;
    bool isPressed_ = false;
    qreal press_ = 0;
    qreal pulse_ = 1.0;
    QPointer<QVariantAnimation> breathing_;
};

}  // namespace pralo
