#include "surfaces/status_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace pralo {

namespace {

constexpr qreal kSize = 18.0;

const QColor kRecordingRed = QColor::fromRgbF(0.95f, 0.25f, 0.25f, 1.0f);
const QColor kMeetingGreen = QColor::fromRgbF(0.22f, 0.75f, 0.5f, 1.0f);

}  // namespace

QImage statusIcon(int state, qreal scale) {
    const int px = qRound(kSize * scale);
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(scale);

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The shapes are given with the origin at the bottom left.
    p.translate(0, kSize);
    p.scale(1, -1);

    switch (state) {
        case StatusIdle: {
            p.setBrush(Qt::black);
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
            p.setBrush(Qt::black);
            for (qreal x : {3.5, 7.5, 11.5}) p.drawEllipse(QRectF(x, 7.5, 3, 3));
            break;
        case StatusMeeting:
            p.setBrush(kMeetingGreen);
            p.drawEllipse(QRectF(4, 4, 10, 10));
            break;
        default:
            break;
    }
    p.end();
    return image;
}

bool statusIconIsTemplate(int state) {
    return state == StatusIdle || state == StatusProcessing;
}

QIcon statusTrayIcon(int state) {
    QIcon icon;
    for (qreal scale : {1.0, 2.0, 3.0})
        icon.addPixmap(QPixmap::fromImage(statusIcon(state, scale)));
    icon.setIsMask(statusIconIsTemplate(state));
    return icon;
}

}  // namespace pralo
