#include "surfaces/status_icon.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>

namespace pralo {

namespace {

constexpr qreal kGrid = 18.0;

const QColor kRecordingRed = QColor::fromRgbF(0.95f, 0.25f, 0.25f, 1.0f);
const QColor kMeetingGreen = QColor::fromRgbF(0.22f, 0.75f, 0.5f, 1.0f);

// Paints the state's shapes at every size asked, so a large or high-density
// tray gets sharp edges instead of a stretched small bitmap.
class StatusIconEngine : public QIconEngine {
public:
    StatusIconEngine(int state, QColor ink) : state_(state), ink_(ink) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        const qreal side = std::min(rect.width(), rect.height());
        const QRectF square(rect.x() + (rect.width() - side) / 2,
                            rect.y() + (rect.height() - side) / 2, side, side);
        paintStatusIcon(*painter, square, state_, ink_);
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

    QIconEngine* clone() const override { return new StatusIconEngine(state_, ink_); }
    QString key() const override { return QStringLiteral("pralo-status"); }

private:
    int state_;
    QColor ink_;
};

}  // namespace

QColor statusIconInk() {
    return QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
}

void paintStatusIcon(QPainter& p, const QRectF& square, int state, const QColor& ink) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The shapes are given on the 18-point grid with the origin at the bottom left.
    p.translate(square.left(), square.bottom());
    p.scale(square.width() / kGrid, -square.height() / kGrid);

    switch (state) {
        case StatusIdle: {
            p.setBrush(ink);
            struct Bar {
                qreal x, y, height;
            };
            static constexpr Bar bars[] = {
                {1, 6.5, 5}, {4.5, 4.5, 9}, {8, 2.5, 13}, {11.5, 4.5, 9}, {15, 6.5, 5}};
            for (const Bar& bar : bars)
                p.drawRoundedRect(QRectF(bar.x, bar.y, 2, bar.height), 1, 1);
            break;
        }
        case StatusRecording:
            p.setBrush(kRecordingRed);
            p.drawEllipse(QRectF(4, 4, 10, 10));
            break;
        case StatusProcessing:
            p.setBrush(ink);
            for (qreal x : {3.5, 7.5, 11.5}) p.drawEllipse(QRectF(x, 7.5, 3, 3));
            break;
        case StatusMeeting:
            p.setBrush(kMeetingGreen);
            p.drawEllipse(QRectF(4, 4, 10, 10));
            break;
        default:
            break;
    }
    p.restore();
}

QImage statusIcon(int state, qreal scale, const QColor& ink) {
    const int px = qRound(kGrid * scale);
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        paintStatusIcon(painter, QRectF(0, 0, px, px), state, ink);
    }
    image.setDevicePixelRatio(scale);
    return image;
}

bool statusIconIsTemplate(int state) {
    return state == StatusIdle || state == StatusProcessing;
}

QIcon statusTrayIcon(int state, const QColor& ink) {
    QIcon icon(new StatusIconEngine(state, ink));
    icon.setIsMask(statusIconIsTemplate(state));
    return icon;
}

}  // namespace pralo
