#include "surfaces/pill_layout.h"

#include <algorithm>

#include "surfaces/style.h"

namespace pralo {

std::vector<PillElement> layoutPill(const PillLayoutInput& input, const PillTextMeasure& measure) {
    std::vector<PillElement> out;
    double x = pillContentX;
    const QColor separatorColor = rgba(1, 1, 1, 0.25);

    auto separator = [&] {
        out.push_back({PillElement::Kind::Separator, x, {}, PillFont::Badge, separatorColor});
        x += 6;
    };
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
        if (noApp && !input.isOffline) separator();
        badge(input.langCode.toUpper(), rgba(1, 1, 1, 0.4));
    }

    const PillFont mainFont = input.useCompactDisplayFont ? PillFont::Badge : PillFont::Display;
    out.push_back(
        {PillElement::Kind::MainText, x, input.displayText, mainFont, input.displayTextColor});

    if (input.showCancel && input.cancelIsButton) {
        // Dark title on a light capsule: it reads as something to press.
        x += measure(mainFont, input.displayText) + pillButtonGap;
        out.push_back({PillElement::Kind::Button, x, input.cancelText, PillFont::Badge,
                       rgba(0.08, 0.08, 0.10, 1.0)});
    } else if (input.showCancel) {
        x += measure(mainFont, input.displayText) + 8;
        out.push_back({PillElement::Kind::Divider, x, {}, PillFont::Badge, rgba(1, 1, 1, 0.1)});
        x += 8;
        out.push_back({PillElement::Kind::CancelText, x, input.cancelText, PillFont::Cancel,
                       pillLabelColor()});
    }
    return out;
}

double pillContentEnd(const std::vector<PillElement>& elements, const PillTextMeasure& measure) {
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
    return std::max(pillBaseWidth,
                    pillContentEnd(layoutPill(input, measure), measure) + pillTrailingPadding);
}

}  // namespace pralo
