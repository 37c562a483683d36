#include "surfaces/status_icon.h"

#include <algorithm>
#include <cmath>

#include <QIconEngine>
#include <QPainter>

namespace pralo {

namespace {

constexpr qreal kGrid = 18.0;
// The dark edge: a point wide in whole pixels, and never under two, or its
// blend with a light panel at tray sizes is as light as the red dot.
constexpr qreal kEdgeMinPixels = 2.0;

const QColor kRecordingRed = QColor::fromRgbF(0.95f, 0.25f, 0.25f, 1.0f);
const QColor kMeetingGreen = QColor::fromRgbF(0.22f, 0.75f, 0.5f, 1.0f);
const QColor kGlyphLight(0xf7, 0xf7, 0xf7);
const QColor kEdgeDark(0x1a, 0x1a, 0x1a);

// The edge's width in pixels for a square of this side.
qreal edgePixels(qreal side) {
    return std::max(kEdgeMinPixels, std::round(side / kGrid));
}

// Every glyph is a row of equal shapes with round ends, centred on the 18-point
// grid: `count` shapes `width` points wide, `pitch` points apart, each of its
// own height.
struct GlyphRow {
    int count;
    qreal width;
    qreal pitch;
    qreal heights[5];
};

const GlyphRow* glyphRow(int state) {
    // A symmetric level meter: bars from x = 1, 4.5, 8, 11.5 and 15.
    static constexpr GlyphRow idle{5, 2, 3.5, {5, 9, 13, 9, 5}};
    static constexpr GlyphRow dot{1, 10, 0, {10}};
    static constexpr GlyphRow dots{3, 3, 4, {3, 3, 3}};
    switch (state) {
        case StatusIdle:
            return &idle;
        case StatusRecording:
        case StatusMeeting:
            return &dot;
        case StatusProcessing:
            return &dots;
        default:
            return nullptr;
    }
}

QColor glyphColour(int state) {
    switch (state) {
        case StatusRecording:
            return kRecordingRed;
        case StatusMeeting:
            return kMeetingGreen;
        default:
            return kGlyphLight;
    }
}

// Paints the state's shapes at every size asked, so a large or high-density
// tray gets sharp edges instead of a stretched small bitmap.
class StatusIconEngine : public QIconEngine {
public:
    StatusIconEngine(int state, QString themeName)
        : state_(state), themeName_(std::move(themeName)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        const qreal side = std::min(rect.width(), rect.height());
        const QRectF square(rect.x() + (rect.width() - side) / 2,
                            rect.y() + (rect.height() - side) / 2, side, side);
        paintStatusIcon(*painter, square, state_);
    }

    // `size` in device pixels; the icon sets the density on the result.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        }
        return QPixmap::fromImage(std::move(image));
    }

    // The sizes trays commonly ask for; any other size is drawn as well.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}};
    }

    // What QIcon::name() answers, and what the StatusNotifier item offers as
    // its icon name beside the pixels.
    QString iconName() override { return themeName_; }

    QIconEngine* clone() const override { return new StatusIconEngine(state_, themeName_); }
    QString key() const override { return QStringLiteral("pralo-status"); }

private:
    int state_;
    QString themeName_;
};

}  // namespace

QPainterPath statusIconGlyph(const QRectF& square, int state) {
    const GlyphRow* row = glyphRow(state);
    if (!row) return {};
    const qreal side = std::min(square.width(), square.height());
    const qreal pixelsPerPoint = side / kGrid;
    // Widths, spacing and heights in whole pixels, placed on pixel edges: at
    // tray sizes a bar is then one crisp column rather than a grey blur
    // across two. Exact wherever a point is a whole number of pixels.
    const qreal width = std::max<qreal>(1, std::round(row->width * pixelsPerPoint));
    const qreal pitch = std::max(width + 1, std::round(row->pitch * pixelsPerPoint));
    const QPointF centre = square.center();
    const qreal left = std::round(centre.x() - ((row->count - 1) * pitch + width) / 2);
    QPainterPath path;
    for (int i = 0; i < row->count; ++i) {
        const qreal height = std::max<qreal>(1, std::round(row->heights[i] * pixelsPerPoint));
        path.addRoundedRect(
            QRectF(left + i * pitch, std::round(centre.y() - height / 2), width, height), width / 2,
            width / 2);
    }
    return path;
}

void paintStatusIcon(QPainter& p, const QRectF& square, int state) {
    const QPainterPath glyph = statusIconGlyph(square, state);
    if (glyph.isEmpty()) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // A stroke centred on the outline, half of it under the glyph's fill.
    const qreal edge = edgePixels(std::min(square.width(), square.height()));
    p.strokePath(glyph, QPen(kEdgeDark, 2 * edge, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.fillPath(glyph, glyphColour(state));
    p.restore();
}

QImage statusIcon(int state, qreal scale) {
    const int px = qRound(kGrid * scale);
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        paintStatusIcon(painter, QRectF(0, 0, px, px), state);
    }
    image.setDevicePixelRatio(scale);
    return image;
}

QString statusIconName(int state) {
    switch (state) {
        case StatusIdle:
            return QStringLiteral("tandril-idle-symbolic");
        case StatusRecording:
            return QStringLiteral("tandril-recording-symbolic");
        case StatusProcessing:
            return QStringLiteral("tandril-processing-symbolic");
        case StatusMeeting:
            return QStringLiteral("tandril-meeting-symbolic");
        default:
            return {};
    }
}

QIcon statusTrayIcon(int state) {
    // Only a name the theme resolves: a panel that looks it up and finds
    // nothing may show nothing rather than fall back to the pixels.
    const QString name = statusIconName(state);
    return QIcon(new StatusIconEngine(state, QIcon::hasThemeIcon(name) ? name : QString()));
}

}  // namespace pralo
