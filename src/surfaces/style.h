#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QString>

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
// The colour with its alpha replaced.
inline QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

// Sets a label's text colour.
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

// Symbols the surfaces and windows show, each mapped in one table to a
// freedesktop icon name or, where the theme has nothing fitting, to a small
// SVG of our own in the resources, so every view agrees and nothing renders
// as a missing glyph.
enum class Symbol {
    Close,                // "xmark"
    Copy,                 // "doc.on.doc"
    Checkmark,            // "checkmark"
    ChartBarFill,         // "chart.bar.fill"
    PersonThreeFill,      // "person.3.fill"
    ClockFill,            // "clock.fill"
    GearshapeFill,        // "gearshape.fill"
    Clock,                // "clock"
    ClockBadgeCheckmark,  // "clock.badge.checkmark"
    TextWordSpacing,      // "text.word.spacing"
    MicFill,              // "mic.fill"
    Speedometer,          // "speedometer"
    Calendar,             // "calendar"
    WandAndStars,         // "wand.and.stars"
    Timer,                // "timer"
};

// Every symbol of the table, in declaration order.
QList<Symbol> allSymbols();
// The freedesktop icon name of a symbol (symbolic variant where one exists),
// or the resource path of our own drawing (starting with ":/").
QString iconName(Symbol symbol);
// The icon of a symbol; the Adwaita theme is used when no theme is set.
QIcon styleIcon(Symbol symbol);
// A freedesktop theme icon by name, with the same theme set-up.
QIcon themeIcon(const QString& name);
// The symbol drawn as a single-colour image of `pixelSize`, for dark surfaces
// where the theme's own dark glyphs would not show. Null when no icon is found.
QPixmap tintedIcon(Symbol symbol, QColor color, int pixelSize, double devicePixelRatio = 1.0);

}  // namespace pralo
