/*
 * Builds the fonts, colours and small layout helpers that the surfaces share. styleFont asks
 * hasStyleFont, which looks up each of the four weights once and keeps the answers in a static
 * array. When the Lato style for that weight is missing, styleFont uses the system font at the
 * same pixel size and weight instead. The pill palette functions return fixed colours made by rgba
 * from the header. elidedAtWord gives text::shortenedAtWord a test that measures each candidate
 * with the metrics it was handed.
 */
#include "surfaces/style.h"

#include <array>

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>

#include "core/text_units.h"

namespace pralo {

namespace {

const QString kFamily = QStringLiteral("Lato");

// Maps the surfaces' weight onto Qt's scale. The return after the switch covers a value outside
// the four enumerators, which the switch alone would leave without a result.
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

namespace {

// True only when a non-italic style of the family has exactly the Qt weight asked for. A family
// that is installed but lacks that weight answers false, so styleFont falls back to the system
// font.
bool lookUpStyleFont(FontWeight weight) {
    if (!QFontDatabase::hasFamily(kFamily)) return false;
    const int wanted = qtWeight(weight);
    // Lato's extra weights are installed as styles of the one family.
    for (const QString& style : QFontDatabase::styles(kFamily)) {
        if (QFontDatabase::italic(kFamily, style)) continue;
        if (QFontDatabase::weight(kFamily, style) == wanted) return true;
    }
    return false;
}

}  // namespace

bool hasStyleFont(FontWeight weight) {
    // The installed fonts are asked once: a window builds hundreds of labels
    // and each database query walks the font list.
    static const std::array<bool, 4> installed = {
        lookUpStyleFont(FontWeight::Regular), lookUpStyleFont(FontWeight::Medium),
        lookUpStyleFont(FontWeight::DemiBold), lookUpStyleFont(FontWeight::Bold)};
    // The cast relies on the enumerators being 0 to 3, in the same order the array is filled. A
    // new weight needs a new entry in the array, or this index reads past its end.
    return installed[static_cast<size_t>(weight)];
}

QFont styleFont(FontWeight weight, double pixelSize, bool monospacedDigits) {
    QFont font;
    if (hasStyleFont(weight)) {
        font = QFont(kFamily);
    } else {
        // Only the family changes on this path; the size and weight below apply to both.
        // monospacedDigits has an effect only here.
        font = QFontDatabase::systemFont(monospacedDigits ? QFontDatabase::FixedFont
                                                          : QFontDatabase::GeneralFont);
    }
    // Sizes are rounded to whole pixels, so both 12.6 and 13.4 give 13.
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(qtWeight(weight));
    return font;
}

QString elidedAtWord(const QString& text, const QFontMetrics& metrics, int width) {
    // The predicate is asked whether a candidate fits. A text exactly `width` pixels wide counts
    // as fitting.
    return text::shortenedAtWord(
        text, [&](const QString& shown) { return metrics.horizontalAdvance(shown) <= width; });
}

// Integer division puts an odd leftover pixel on the right and bottom. For example, an area 101
// wide with a size of 50 gives a left margin of 25 and a right margin of 26. A size larger than
// the area gives a negative offset, so it overhangs both sides equally.
QRect centredIn(const QRect& area, QSize size) {
    return {area.x() + (area.width() - size.width()) / 2,
            area.y() + (area.height() - size.height()) / 2, size.width(), size.height()};
}

void setLabelColor(QLabel* label, const QColor& color) {
    // Starts from the label's current palette so that every other role keeps its value.
    QPalette palette = label->palette();
    // A label inside a button inherits the button's background role and so
    // draws with ButtonText: all three roles carry the colour.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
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

}  // namespace pralo
