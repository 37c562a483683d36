#pragma once

#include <algorithm>

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QFontMetrics;
class QLabel;

namespace pralo {

// Typeface weights of the surfaces. Lato stands in for the proprietary face
// the designs were made with, at the same weights and pixel sizes.
enum class FontWeight { Regular, Medium, DemiBold, Bold };

// Lato at `pixelSize` logical pixels and `weight`. When Lato (or that weight)
// is not installed, the system font at the same size and weight; `monospacedDigits`
// picks the fixed-pitch system font for that fallback, for counters.
QFont styleFont(FontWeight weight, double pixelSize, bool monospacedDigits = false);
// True when Lato with that weight is installed.
bool hasStyleFont(FontWeight weight);

// Colour from red, green, blue and alpha in 0...1.
inline QColor rgba(double r, double g, double b, double a = 1.0) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}
// The colour at `opacity`: a colour that is already translucent gets lighter
// still (its alpha is multiplied), as a layer drawn at that opacity would.
inline QColor withAlpha(QColor color, double opacity) {
    color.setAlphaF(float(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return color;
}
// The colour with its alpha set to `alpha`, whatever it was.
inline QColor withAlphaReplaced(QColor color, double alpha) {
    color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

// The colour `t` of the way from `a` to `b` (alpha included).
inline QColor mixColors(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// A rectangle of `size` in the middle of `area` (a screen's geometry, its
// origin included, so windows open on the screen they are meant for).
QRect centredIn(const QRect& area, QSize size);

// `text` shortened to `width` pixels of `metrics`' font where it is longer:
// ending at a word, with an ellipsis (text::shortenedAtWord). Every text the
// windows cut for its room is cut so.
QString elidedAtWord(const QString& text, const QFontMetrics& metrics, int width);

// Sets a label's text colour, also for a label inside a button.
void setLabelColor(QLabel* label, const QColor& color);

// Pill geometry, logical pixels.
inline constexpr double pillBaseWidth = 98.0;
inline constexpr double pillHeight = 34.0;
inline constexpr double pillExpandedMinWidth = 180.0;
inline constexpr double pillCornerRadius = pillHeight * 0.5;
inline constexpr double pillDotX = 17.0;
// Where the first badge (or the main text) starts: half the core dot plus a gap.
inline constexpr double pillContentX = pillDotX + 4.5 + 11.0;

// Pill palette.
QColor pillGradientTop();
QColor pillGradientBottom();
QColor pillBorderColor();
QColor pillRed();
QColor pillRedGlow();
QColor pillAmber();
QColor pillAmberGlow();
QColor pillTextColor();
QColor pillDimTextColor();
QColor pillLabelColor();
QColor pillPurple();
QColor pillPurpleGlow();
QColor meetingGreen();
QColor meetingGreenGlow();

}  // namespace pralo
