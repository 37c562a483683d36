/*
 * Computes the pill's horizontal layout and its position on screen without drawing anything.
 * layoutPill walks left to right from pillContentX: badges each followed by a separator dot, then
 * the main text, then either a button or a divider and hint. pillContentEnd finds the rightmost
 * drawn edge, and pillWidthFor adds trailing padding and keeps a base-width floor. pillPlacement
 * chooses a top-left corner among candidate rows, avoiding the banner rectangle that bannerArea
 * derives from the desktop's banner setting.
 */
#include "surfaces/pill_layout.h"

#include <algorithm>
#include <cmath>

#include "surfaces/style.h"

namespace pralo {

std::vector<PillElement> layoutPill(const PillLayoutInput& input, const PillTextMeasure& measure) {
    std::vector<PillElement> out;
    double x = pillContentX;
    const QColor separatorColor = rgba(1, 1, 1, 0.25);

    // A separator is a dot centred at the current x; it advances x by 6 px.
    auto separator = [&] {
        out.push_back({PillElement::Kind::Separator, x, {}, PillFont::Badge, separatorColor});
        x += 6;
    };
    // Each badge advances x by its text width plus 6, then adds a separator. An "AI" badge 14 px
    // wide at x puts its dot at x+20 and the next item at x+26, so the last badge's dot divides
    // the badges from the main text.
    auto badge = [&](const QString& text, const QColor& color) {
        out.push_back({PillElement::Kind::Badge, x, text, PillFont::Badge, color});
        x += measure(PillFont::Badge, text) + 6;
        separator();
    };

    const bool noApp = input.appLabel.isEmpty();
    if (input.isCommandMode) badge(QStringLiteral("AI"), withAlpha(pillPurple(), 0.9));
    if (!noApp) badge(input.appLabel, rgba(1, 1, 1, 0.5));
    if (input.isReplacing) {
        // Without an app badge in front, a dot sets the badge apart from the status dot.
        if (noApp) separator();
        badge(QStringLiteral("Replace"), rgba(1, 0.72, 0.28, 0.8));
    }
    if (input.isOffline) {
        if (noApp) separator();
        badge(QStringLiteral("Offline Mode"), rgba(0.65, 0.82, 1.0, 0.6));
    }
    if (!input.langCode.isEmpty()) {
        // Without an app badge, Replace and Offline each get an extra leading dot, but a language
        // badge directly after Offline does not.
        if (noApp && !input.isOffline) separator();
        badge(input.langCode.toUpper(), rgba(1, 1, 1, 0.4));
    }

    // The compact main text uses the badge font, and the text is measured in that same font below.
    const PillFont mainFont = input.useCompactDisplayFont ? PillFont::Badge : PillFont::Display;
    out.push_back(
        {PillElement::Kind::MainText, x, input.displayText, mainFont, input.displayTextColor});

    // A button follows the main text after pillButtonGap, with no divider.
    if (input.showCancel && input.cancelIsButton) {
        // Dark title on a light capsule: it reads as something to press.
        x += measure(mainFont, input.displayText) + pillButtonGap;
        out.push_back({PillElement::Kind::Button, x, input.cancelText, PillFont::Badge,
                       rgba(0.08, 0.08, 0.10, 1.0)});
    } else if (input.showCancel) {
        // The divider sits 8 px after the main text and the hint 8 px after the divider's left
        // edge.
        x += measure(mainFont, input.displayText) + 8;
        out.push_back({PillElement::Kind::Divider, x, {}, PillFont::Badge, rgba(1, 1, 1, 0.1)});
        x += 8;
        out.push_back({PillElement::Kind::CancelText, x, input.cancelText, PillFont::Cancel,
                       pillLabelColor()});
    }
    return out;
}

double pillContentEnd(const std::vector<PillElement>& elements, const PillTextMeasure& measure) {
    // Starts at pillContentX, so an empty list ends there. Each kind then adds its own extent:
    // half a separator dot, the hairline, the button's padded width, or a text's advance.
    double end = pillContentX;
    for (const PillElement& element : elements) {
        switch (element.kind) {
            case PillElement::Kind::Separator:
                end = std::max(end, element.x + 1.5);
                break;
            case PillElement::Kind::Divider:
                end = std::max(end, element.x + 0.5);
                break;
            case PillElement::Kind::Button:
                end =
                    std::max(end, element.x + pillButtonWidth(measure(element.font, element.text)));
                break;
            case PillElement::Kind::Badge:
            case PillElement::Kind::MainText:
            case PillElement::Kind::CancelText:
                end = std::max(end, element.x + measure(element.font, element.text));
                break;
        }
    }
    return end;
}

double pillWidthFor(const PillLayoutInput& input, const PillTextMeasure& measure) {
    // Content ending at 180 gives 196, raised to pillBaseWidth if that is larger.
    return std::max(pillBaseWidth,
                    pillContentEnd(layoutPill(input, measure), measure) + pillTrailingPadding);
}

QPoint pillPlacement(const PillSurroundings& around, QSize size) {
    // An empty work area falls back to the whole screen.
    const QRect area = around.workArea.isEmpty() ? around.screen : around.workArea;
    // Centred on the whole screen: a 300 px pill on a 1920 px screen at 0 gives 810. It is then
    // clamped into the work area, and the max pins it to the left edge when it is wider than the
    // area.
    const int centred =
        around.screen.x() + int(std::lround((around.screen.width() - size.width()) * 0.5));
    const int x =
        std::clamp(centred, area.left(), std::max(area.left(), area.right() + 1 - size.width()));
    // At least pillTopMargin below the screen's top and pillEdgeGap below the work area's top:
    // with a 32 px top panel, max(48, 40) = 48.
    const int top = std::max(around.screen.top() + pillTopMargin, area.top() + pillEdgeGap);
    // Rows are tried in order: top, bottom of the work area, above the title bar, below it.
    std::vector<int> rows = {top, area.bottom() + 1 - pillTopMargin - size.height()};
    if (around.titleBar) {
        // Above it covers another window rather than the one in use.
        rows.push_back(around.titleBar->top() - pillEdgeGap - size.height());
        rows.push_back(around.titleBar->bottom() + 1 + pillEdgeGap);
    }
    // A missing rectangle counts as clear.
    const auto clearOf = [&](int y, const std::optional<QRect>& what) {
        return !what || !QRect(QPoint(x, y), size).intersects(*what);
    };
    const auto onScreen = [&](int y) {
        // QRect's bottom is inclusive, hence the +1 for the row just past the area.
        return y >= area.top() && y + size.height() <= area.bottom() + 1;
    };
    for (const int y : rows) {
        if (onScreen(y) && clearOf(y, around.banners) && clearOf(y, around.titleBar)) return {x, y};
    }
    // Second pass ignores the title bar; if no row is on screen and clear of the banners, the top
    // row is used.
    for (const int y : rows) {
        if (onScreen(y) && clearOf(y, around.banners)) return {x, y};
    }
    return {x, top};
}

std::optional<QRect> bannerArea(const NotificationBanners& banners, const QRect& screen,
                                const QRect& workArea, double dpi) {
    if (banners.place == BannerPlace::None) return std::nullopt;
    const QRect area = workArea.isEmpty() ? screen : workArea;
    // The width is scaled from 96-dpi units and capped at the area's width, so 360 at 144 dpi
    // becomes 540. The height is always half the area.
    const int width = std::min(area.width(), int(std::ceil(banners.width * dpi / 96.0)));
    const int height = area.height() / 2;
    BannerPlace place = banners.place;
    if (place == BannerPlace::NearTray) {
        // The panel is where the work area leaves room at the screen's edge;
        // its status area is at its end: the right of a horizontal panel,
        // the bottom of a vertical one.
        if (area.top() > screen.top())
            place = BannerPlace::TopRight;
        else if (area.left() > screen.left())
            place = BannerPlace::BottomLeft;
        else
            place = BannerPlace::BottomRight;
    }
    // Left placements keep the area's left edge through the default case.
    int left = area.left();
    switch (place) {
        case BannerPlace::TopCentre:
        case BannerPlace::BottomCentre:
            left = area.left() + (area.width() - width) / 2;
            break;
        case BannerPlace::TopRight:
        case BannerPlace::BottomRight:
            left = area.right() + 1 - width;
            break;
        default:
            break;
    }
    const bool atTop = place == BannerPlace::TopCentre || place == BannerPlace::TopLeft ||
                       place == BannerPlace::TopRight;
    // Top placements start at the area's top; bottom placements end at its inclusive bottom.
    const int y = atTop ? area.top() : area.bottom() + 1 - height;
    return QRect(left, y, width, height);
}

}  // namespace pralo
