#include "surfaces/style.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QStandardPaths>

// The drawings live in this static library's resources, which are only
// registered when asked for.
static void initSurfaceIcons() {
    Q_INIT_RESOURCE(surface_icons);
}

namespace pralo {

namespace {

const QString kFamily = QStringLiteral("Lato");

QFont::Weight qtWeight(FontWeight weight) {
    switch (weight) {
        case FontWeight::Regular:
            return QFont::Normal;
        case FontWeight::Medium:
            return QFont::Medium;
        case FontWeight::DemiBold:
            return QFont::DemiBold;
        case FontWeight::Bold:
            return QFont::Bold;
    }
    return QFont::Normal;
}

}  // namespace

bool hasStyleFont(FontWeight weight) {
    if (!QFontDatabase::hasFamily(kFamily)) return false;
    const int wanted = qtWeight(weight);
    // Lato's extra weights are installed as styles of the one family.
    for (const QString& style : QFontDatabase::styles(kFamily)) {
        if (QFontDatabase::italic(kFamily, style)) continue;
        if (QFontDatabase::weight(kFamily, style) == wanted) return true;
    }
    return false;
}

QFont styleFont(FontWeight weight, double pixelSize, bool monospacedDigits) {
    QFont font;
    if (hasStyleFont(weight)) {
        font = QFont(kFamily);
    } else {
        font = QFontDatabase::systemFont(monospacedDigits ? QFontDatabase::FixedFont
                                                          : QFontDatabase::GeneralFont);
    }
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(qtWeight(weight));
    return font;
}

void setLabelColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

QColor pillGradientTop() {
    return rgba(0.14, 0.14, 0.16, 0.96);
}
QColor pillGradientBottom() {
    return rgba(0.08, 0.08, 0.10, 0.96);
}
QColor pillBorderColor() {
    return rgba(1, 1, 1, 0.07);
}
QColor pillRed() {
    return rgba(1, 0.32, 0.32, 1);
}
QColor pillRedGlow() {
    return rgba(1, 0.32, 0.32, 0.2);
}
QColor pillAmber() {
    return rgba(1, 0.72, 0.28, 1);
}
QColor pillAmberGlow() {
    return rgba(1, 0.72, 0.28, 0.16);
}
QColor pillTextColor() {
    return rgba(1, 1, 1, 0.8);
}
QColor pillDimTextColor() {
    return rgba(1, 1, 1, 0.35);
}
QColor pillLabelColor() {
    return rgba(1, 1, 1, 0.5);
}
QColor pillPurple() {
    return rgba(0.58, 0.40, 1, 1);
}
QColor pillPurpleGlow() {
    return rgba(0.58, 0.40, 1, 0.2);
}
QColor meetingGreen() {
    return rgba(0.22, 0.75, 0.50, 1.0);
}
QColor meetingGreenGlow() {
    return rgba(0.22, 0.75, 0.50, 0.2);
}

namespace {

// Theme names where Adwaita and the common themes have a fitting glyph; our
// own drawings (surfaces/icons) for the rest.
struct SymbolSource {
    Symbol symbol;
    const char* name;
};
constexpr SymbolSource kSymbols[] = {
    {Symbol::Close, "window-close-symbolic"},
    {Symbol::Copy, "edit-copy-symbolic"},
    {Symbol::Checkmark, "object-select-symbolic"},
    {Symbol::ChartBarFill, ":/surface_icons/chart.bar.fill.svg"},
    {Symbol::PersonThreeFill, "system-users-symbolic"},
    {Symbol::ClockFill, ":/surface_icons/clock.fill.svg"},
    {Symbol::GearshapeFill, "emblem-system-symbolic"},
    {Symbol::Clock, "document-open-recent-symbolic"},
    {Symbol::ClockBadgeCheckmark, ":/surface_icons/clock.badge.checkmark.svg"},
    {Symbol::TextWordSpacing, ":/surface_icons/text.word.spacing.svg"},
    {Symbol::MicFill, "audio-input-microphone-symbolic"},
    {Symbol::Speedometer, "power-profile-performance-symbolic"},
    {Symbol::Calendar, "x-office-calendar-symbolic"},
    {Symbol::WandAndStars, ":/surface_icons/wand.and.stars.svg"},
    {Symbol::Timer, ":/surface_icons/timer.svg"},
};

}  // namespace

QList<Symbol> allSymbols() {
    QList<Symbol> symbols;
    for (const SymbolSource& source : kSymbols) symbols << source.symbol;
    return symbols;
}

QString iconName(Symbol symbol) {
    for (const SymbolSource& source : kSymbols) {
        if (source.symbol == symbol) return QString::fromLatin1(source.name);
    }
    return {};
}

namespace {

// Platforms without a desktop theme (the offscreen one, bare X sessions) may
// know no icon folders and no theme; the freedesktop folders and Adwaita fill in.
void ensureIconTheme() {
    static const bool done = [] {
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString& data :
             QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
            const QString icons = data + QStringLiteral("/icons");
            if (!paths.contains(icons)) paths << icons;
        }
        QIcon::setThemeSearchPaths(paths);
        // "hicolor" is the bare default of desktops without a theme and holds
        // none of the symbols.
        const QString adwaita = QStringLiteral("Adwaita");
        const QString hicolor = QStringLiteral("hicolor");
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == hicolor) {
            QIcon::setThemeName(adwaita);
        }
        if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == hicolor) {
            QIcon::setFallbackThemeName(adwaita);
        }
        initSurfaceIcons();
        return true;
    }();
    Q_UNUSED(done);
}

}  // namespace

QIcon styleIcon(Symbol symbol) {
    const QString name = iconName(symbol);
    if (name.startsWith(QLatin1String(":/"))) {
        ensureIconTheme();  // registers our drawings too
        return QIcon(name);
    }
    return themeIcon(name);
}

QIcon themeIcon(const QString& name) {
    ensureIconTheme();
    return QIcon::fromTheme(name);
}

QPixmap tintedIcon(Symbol symbol, QColor color, int pixelSize, double devicePixelRatio) {
    const QIcon icon = styleIcon(symbol);
    if (icon.isNull()) return {};
    const int device = qRound(pixelSize * devicePixelRatio);
    QPixmap glyph = icon.pixmap(QSize(device, device));
    if (glyph.isNull()) return {};
    // Keep the glyph's shape (its alpha) and paint it in one colour.
    QPixmap result(glyph.size());
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.drawPixmap(0, 0, glyph);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color);
    painter.end();
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

}  // namespace pralo
