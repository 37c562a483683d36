#pragma once

// What colour text was drawn in: the pixel of a picture that differs most from
// the background is a glyph's fully covered middle, the text colour laid over
// the background.

#include <cmath>

#include <QColor>
#include <QHash>
#include <QImage>
#include <QRect>

namespace pralo::test {

// `colour` laid over the opaque `background` (straight alpha).
inline QColor composited(const QColor& colour, const QColor& background) {
    const double a = colour.alphaF();
    auto mix = [a](double c, double b) { return c * a + b * (1 - a); };
    return QColor::fromRgbF(float(mix(colour.redF(), background.redF())),
                            float(mix(colour.greenF(), background.greenF())),
                            float(mix(colour.blueF(), background.blueF())));
}

// The pixel inside `area` (the whole image when null) farthest from
// `background`; the background itself when nothing was drawn there.
inline QColor inkColour(const QImage& picture, const QColor& background, QRect area = {}) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    area = area.isNull() ? image.rect() : area.intersected(image.rect());
    QColor ink = background;
    int farthest = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int distance = std::abs(c.red() - background.red()) +
                                 std::abs(c.green() - background.green()) +
                                 std::abs(c.blue() - background.blue());
            if (distance > farthest) {
                farthest = distance;
                ink = c;
            }
        }
    }
    return ink;
}

// Whether two opaque colours are the same within `tolerance` per channel.
inline bool sameColour(const QColor& a, const QColor& b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The right-most column of `picture` holding a pixel that differs from its
// background (the colour most of it has) by more than `tolerance` in a
// channel; -1 when nothing was drawn.
inline int rightmostInk(const QImage& picture, int tolerance = 24) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    for (int x = image.width() - 1; x >= 0; --x) {
        for (int y = 0; y < image.height(); ++y) {
            if (!sameColour(image.pixelColor(x, y), QColor(background), tolerance)) return x;
        }
    }
    return -1;
}

}  // namespace pralo::test
