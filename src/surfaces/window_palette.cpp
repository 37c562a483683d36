#include "surfaces/window_palette.h"

#include "surfaces/style.h"

namespace pralo {

QColor initPaletteColor(double red, double green, double blue) {
    return rgba(red, green, blue, 1.0);
}

QColor initTextPrimaryShade(double opacity) {
    return withAlpha(WindowPalette::textPrimary(), opacity);
}

namespace WindowPalette {
const QColor& bg() {
    static const QColor color = initPaletteColor(1.0, 0.94, 0.90);
    return color;
}
const QColor& bgCard() {
    static const QColor color = initPaletteColor(1.0, 0.97, 0.95);
    return color;
}
const QColor& textPrimary() {
    static const QColor color = initPaletteColor(0.12, 0.12, 0.22);
    return color;
}
const QColor& textSecondary() {
    static const QColor color = initTextPrimaryShade(0.5);
    return color;
}
const QColor& textTertiary() {
    static const QColor color = initTextPrimaryShade(0.25);
    return color;
}
const QColor& accent() {
    static const QColor color = initPaletteColor(0.16, 0.20, 0.52);
    return color;
}
const QColor& accentText() {
    static const QColor color = initPaletteColor(1.0, 1.0, 1.0);
    return color;
}
const QColor& success() {
    static const QColor color = initPaletteColor(0.22, 0.75, 0.50);
    return color;
}
const QColor& cardBorder() {
    static const QColor color = withAlpha(accent(), 0.06);
    return color;
}
}  // namespace WindowPalette

}  // namespace pralo
