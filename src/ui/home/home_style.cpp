/*
 * Maps each home text role to a weight, pixel size and palette colour, and builds fonts, labels
 * and symbol pixmaps from that one table. homeFont keeps one font per role in a process-lived
 * array indexed by the role's enum value and fills each slot from textStyle on its first request.
 * makeHomeLabel pairs that cached font with the role's colour. Each system colour is built on its
 * first call and then returned by reference.
 */
#include "ui/home/home_style.h"

#include <array>
#include <optional>

#include <QLabel>
#include <QWidget>

#include "surfaces/symbols.h"

namespace pralo {

namespace SystemColors {
const QColor& green() {
    static const QColor color = initPaletteColor(0.204, 0.780, 0.349);
    return color;
}
const QColor& secondaryLabel() {
    static const QColor color = rgba(0, 0, 0, 0.5);
    return color;
}
}  // namespace SystemColors

// Every enumerator has its own case; the return after the switch is reached only by a value
// outside the enum.
TextStyle textStyle(TextRole role) {
    using namespace HomePalette;
    switch (role) {
        case TextRole::TabTitle:
            return {FontWeight::DemiBold, 12, textSecondary()};
        case TextRole::CardTitle:
            return {FontWeight::DemiBold, 13, textSecondary()};
        case TextRole::StatValue:
            return {FontWeight::Bold, 22, accent()};
        case TextRole::StatLabel:
            return {FontWeight::Medium, 10, textSecondary()};
        case TextRole::TimeSaved:
            return {FontWeight::DemiBold, 12, success()};
        case TextRole::Body:
            return {FontWeight::Regular, 12, textPrimary()};
        case TextRole::ExampleCommand:
            return {FontWeight::Medium, 11, accent()};
        case TextRole::ExampleResult:
            return {FontWeight::Regular, 11, textSecondary()};
        case TextRole::HistoryText:
            return {FontWeight::Regular, 13, textPrimary()};
        case TextRole::HistoryMeta:
            return {FontWeight::Medium, 10, textTertiary()};
        case TextRole::ShowMore:
            return {FontWeight::Medium, 11, accent()};
        case TextRole::SmallButton:
            return {FontWeight::DemiBold, 10, accent()};
        case TextRole::EmptyTitle:
            return {FontWeight::DemiBold, 15, textSecondary()};
        case TextRole::EmptyBody:
            return {FontWeight::Regular, 12, textTertiary()};
    }
    return {FontWeight::Regular, 12, textPrimary()};
}

QFont homeFont(TextRole role) {
    // Resolved once per role: every window built asks for the same faces.
    // Kept for the whole run and never destroyed, so no font outlives the
    // application object at exit.
    static auto* const fonts =
        new std::array<std::optional<QFont>, static_cast<size_t>(TextRole::EmptyBody) + 1>();
    // The array has one slot per role only because EmptyBody is the last enumerator; a role added
    // after it needs that bound moved with it.
    std::optional<QFont>& font = (*fonts)[static_cast<size_t>(role)];
    // An empty slot is resolved once: TabTitle, say, becomes a DemiBold face at pixel size 12, and
    // every later call returns a copy of it.
    if (!font) {
        const TextStyle style = textStyle(role);
        font = styleFont(style.weight, style.pixelSize);
    }
    return *font;
}

QLabel* makeHomeLabel(const QString& text, TextRole role, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text, so markup-like characters in the text show as written.
    label->setTextFormat(Qt::PlainText);
    label->setFont(homeFont(role));
    setLabelColor(label, textStyle(role).color);
    return label;
}

QPixmap homeSymbol(const QString& symbol, const QColor& color, int pixelSize,
                   const QWidget* widget) {
    return symbolPixmap(symbol, color, pixelSize, widget ? widget->devicePixelRatioF() : 1.0);
}

}  // namespace pralo
