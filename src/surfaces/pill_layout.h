#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include "platform/desktop_notifications.h"

namespace pralo {

// The three fonts of the pill.
enum class PillFont {
    Badge,    // badges and the compact main text
    Display,  // the main text
    Cancel,   // "tap to stop"
};

// What the pill shows, as far as the horizontal layout depends on it.
struct PillLayoutInput {
    QString displayText;
    QColor displayTextColor;
    bool useCompactDisplayFont = false;
    bool showCancel = false;
    // What the hint after the divider says (and a click on the pill does).
    QString cancelText = QStringLiteral("tap to stop");
    // The hint is an action of its own ("Allow Pasting"): drawn as a button.
    bool cancelIsButton = false;
    QString appLabel;
    bool isOffline = false;
    bool isReplacing = false;
    bool isCommandMode = false;
    QString langCode;
};

// One thing drawn on the pill, left to right after the status dot.
struct PillElement {
    enum class Kind {
        Badge,       // text in the badge font
        Separator,   // a small dot centred on x
        MainText,    // the counter, progress or meeting text
        Divider,     // the hairline before "tap to stop", its left edge at x
        CancelText,  // "tap to stop"
        Button       // an action of the pill's own: a light capsule, its left edge at x
    };
    Kind kind;
    double x = 0;  // left edge of a text or the divider; centre of a separator
    QString text;  // empty for separators and the divider
    PillFont font = PillFont::Badge;
    QColor color;
};

// Width of `text` in `font`, in logical pixels.
using PillTextMeasure = std::function<double(PillFont font, const QString& text)>;

inline const QString kTapToStop = QStringLiteral("tap to stop");

// The button's room around its title, and between the main text and it.
inline constexpr double pillButtonPaddingX = 9.0;
inline constexpr double pillButtonHeight = 22.0;
inline constexpr double pillButtonGap = 10.0;
// The button's whole width for a title of this width (badge font).
inline double pillButtonWidth(double titleWidth) {
    return titleWidth + 2 * pillButtonPaddingX;
}

// Places the badges, separators, main text and cancel hint. A pure function of
// its input and the measurement, so the layout can be checked without pixels.
std::vector<PillElement> layoutPill(const PillLayoutInput& input, const PillTextMeasure& measure);

// The room after the last thing the pill draws.
inline constexpr double pillTrailingPadding = 16.0;

// Where the last of `elements` ends (its text, capsule, divider or dot).
double pillContentEnd(const std::vector<PillElement>& elements, const PillTextMeasure& measure);

// The width the pill needs to draw all of `input` whole, never less than its
// base width.
double pillWidthFor(const PillLayoutInput& input, const PillTextMeasure& measure);

// Where the pill stands on its screen, and what it keeps clear of there.
struct PillSurroundings {
    QRect screen;    // the whole screen, its origin included
    QRect workArea;  // the screen less the desktop's panels (empty: the whole screen)
    // Where the desktop's notification banners come (bannerArea).
    std::optional<QRect> banners;
    // The title bar of the window the person works in, where the window
    // system tells it.
    std::optional<QRect> titleBar;
};

// Between the screen's top and the pill (and the result panel) in its usual
// place; between the work area's bottom and the pill where it stands below.
inline constexpr int pillTopMargin = 48;
// Between the pill and a panel, or the title bar it keeps clear of.
inline constexpr int pillEdgeGap = 8;

// The top left corner of the pill (or the result panel) of `size`, centred
// across the screen: at the top, its usual place, where that lies over
// neither the desktop's banners nor the title bar of the window in use; else
// at the bottom of the work area; else just above or just below that title
// bar; where no place on the screen is clear of both, the first clear of the
// banners (a banner covers what the person is told; a title bar only its
// name), and with none clear of them either, at the top.
QPoint pillPlacement(const PillSurroundings& around, QSize size);

// Where banners `banners` come on a screen with this work area, at `dpi`
// logical dots per inch: as wide as they are drawn, from their edge of the
// work area (their corner, or its middle) to halfway across it, as far as
// they stack or grow. Nothing for BannerPlace::None. NearTray is the corner
// at the end of the panel (the side the work area leaves to it), with the
// panel at the bottom or none, the bottom right.
std::optional<QRect> bannerArea(const NotificationBanners& banners, const QRect& screen,
                                const QRect& workArea, double dpi = 96.0);

}  // namespace pralo
