#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

#include "surfaces/style.h"
#include "surfaces/window_palette.h"

class QLabel;
class QWidget;

namespace pralo {

// The nine colours every view of the home window shares (with the onboarding).
namespace HomePalette {
using WindowPalette::accent;
using WindowPalette::accentText;
using WindowPalette::bg;
using WindowPalette::bgCard;
using WindowPalette::cardBorder;
using WindowPalette::success;
using WindowPalette::textPrimary;
using WindowPalette::textSecondary;
using WindowPalette::textTertiary;
}  // namespace HomePalette

// Colours of the desktop's own controls that a few home views borrow.
namespace SystemColors {
const QColor& green();           // confirmations ("Copied")
const QColor& secondaryLabel();  // secondary text outside the home palette
}  // namespace SystemColors

// The text roles of the home views: face, pixel size and colour.
enum class TextRole {
    TabTitle,
    CardTitle,  // also section headers
    StatValue,
    StatLabel,
    TimeSaved,
    Body,  // explanatory body text
    ExampleCommand,
    ExampleResult,
    HistoryText,
    HistoryMeta,
    ShowMore,
    SmallButton,  // colour set per button
    EmptyTitle,
    EmptyBody,
};

struct TextStyle {
    FontWeight weight;
    double pixelSize;
    QColor color;
};

TextStyle textStyle(TextRole role);
QFont homeFont(TextRole role);

// A plain-text label in a role's face and colour.
QLabel* makeHomeLabel(const QString& text, TextRole role, QWidget* parent = nullptr);

// Fixed geometry of the home window, logical pixels.
namespace HomeMetrics {
inline constexpr int kWindowWidth = 520;
inline constexpr int kWindowHeight = 560;
inline constexpr int kPageInset = 24;  // left and right of every page
inline constexpr int kCardPadding = 16;
inline constexpr double kCardRadius = 12;
inline constexpr double kRowRadius = 10;
inline constexpr int kCardSpacing = 16;
// Every pop-up and the mode segments of the Settings tab, so that their left
// edges line up down the page (and every entry fits).
inline constexpr int kPickerWidth = 180;
}  // namespace HomeMetrics

// A symbol of the shared table, drawn in one colour for a widget's screen.
QPixmap homeSymbol(const QString& symbol, const QColor& color, int pixelSize,
                   const QWidget* widget);

}  // namespace pralo
