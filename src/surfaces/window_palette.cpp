/*
 * Defines the colours shared by the windows and turns them into a Qt palette for the toolkit's own
 * controls. Each accessor builds its colour once, on first call, in a function-local static and
 * returns a reference to it. Opaque colours come from fractional red, green and blue channels,
 * while the secondary and tertiary text and the card border are derived from textPrimary and
 * accent, so changing those two moves the derived colours as well.
 */
#include "surfaces/window_palette.h"

#include "surfaces/style.h"

namespace pralo {

// Alpha is fixed at 1.0, so every colour built here is fully opaque; the channels are fractions,
// where 1.0 is full intensity.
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
    // Calling textPrimary here builds that colour first if it does not exist yet, so static
    // initialisation order never matters.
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
    // The accent at 6% opacity gives a faint tinted outline rather than a grey one.
    static const QColor color = withAlpha(accent(), 0.06);
    return color;
}

QPalette qtPalette() {
    // Edges and shades worked out from the card and page colours.
    QPalette palette(bgCard(), bg());
    // Active and Inactive get identical roles, so a window that loses focus keeps its colours;
    // only Disabled differs.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, textPrimary());
        palette.setColor(group, QPalette::Text, textPrimary());
        palette.setColor(group, QPalette::ButtonText, textPrimary());
        palette.setColor(group, QPalette::Base, bgCard());
        palette.setColor(group, QPalette::AlternateBase, bg());
        palette.setColor(group, QPalette::Highlight, accent());
        palette.setColor(group, QPalette::HighlightedText, accentText());
        palette.setColor(group, QPalette::PlaceholderText, textTertiary());
        palette.setColor(group, QPalette::Link, accent());
        palette.setColor(group, QPalette::ToolTipBase, bgCard());
        palette.setColor(group, QPalette::ToolTipText, textPrimary());
    }
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, textSecondary());
    }
    palette.setColor(QPalette::Disabled, QPalette::Base, bg());
    // A disabled selection is drawn in the faint tertiary text colour instead of the accent.
    palette.setColor(QPalette::Disabled, QPalette::Highlight, textTertiary());
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, accentText());
    return palette;
}
}  // namespace WindowPalette

}  // namespace pralo
