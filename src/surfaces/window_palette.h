#pragma once

#include <QColor>
#include <QPalette>

namespace pralo {

// An opaque sRGB colour of the windows' palettes.
QColor initPaletteColor(double red, double green, double blue);
// The main text colour at the given opacity.
QColor initTextPrimaryShade(double opacity);

// The nine colours the home window and the onboarding share by name and
// value, each made once on first use. Each window's palette names them
// among its own.
namespace WindowPalette {
const QColor& bg();             // page and window background
const QColor& bgCard();         // cards and the tab bar
const QColor& textPrimary();    // main text
const QColor& textSecondary();  // labels, subtitles, secondary button titles
const QColor& textTertiary();   // hints, metadata, empty states
const QColor& accent();         // selected tab, numbers, links, primary buttons
const QColor& accentText();     // text and icons on `accent`
const QColor& success();        // time saved, granted and success marks
const QColor& cardBorder();     // outlines of cards, rows and the tab bar

// The same colours as a Qt palette, for the toolkit's own controls a window
// shows (the tray menu, a file chooser): the page behind, cards and fields in
// the card colour, the main text, the accent for what is chosen. Disabled
// text (the menu's figures) stays readable in the secondary text colour.
QPalette qtPalette();
}  // namespace WindowPalette

}  // namespace pralo
