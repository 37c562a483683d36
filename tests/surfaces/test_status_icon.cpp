// The tray icon of each dictation state, on panels whose colour the program
// cannot know: light ones and dark ones alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QTemporaryDir>

#include "support/contrast.h"
#include "support/screenshots.h"
#include "surfaces/status_icon.h"

using namespace pralo;
using pralo::test::contrastRatio;

namespace {

const QColor kLightPanel(0xf0, 0xf0, 0xf0);
const QColor kDarkPanel(0x20, 0x20, 0x20);
constexpr int kStates[] = {StatusIdle, StatusRecording, StatusProcessing, StatusMeeting};
constexpr int kTraySizes[] = {16, 22, 32};

const char* stateName(int state) {
    static const char* names[] = {"idle", "recording", "processing", "meeting"};
    return names[state];
}

// The tray icon as a tray of `size` pixels asks for it.
QImage trayPixels(int state, int size) {
    return statusTrayIcon(state).pixmap(QSize(size, size)).toImage();
}

// What the panel shows: the icon drawn over the panel's colour.
QImage onPanel(const QImage& icon, const QColor& panel) {
    QImage shown(icon.size(), QImage::Format_RGB32);
    shown.fill(panel);
    QPainter painter(&shown);
    painter.drawImage(0, 0, icon);
    return shown;
}

// The colour at a point between pixel centres, blended from the four nearest
// pixels; beyond the image it is the panel.
QColor sample(const QImage& shown, QPointF at, const QColor& panel) {
    const double fx = at.x() - 0.5, fy = at.y() - 0.5;
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const double tx = fx - x0, ty = fy - y0;
    double r = 0, g = 0, b = 0;
    for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
            const double w = (dx ? tx : 1 - tx) * (dy ? ty : 1 - ty);
            const int x = x0 + dx, y = y0 + dy;
            const QColor c = shown.rect().contains(x, y) ? shown.pixelColor(x, y) : panel;
            r += w * c.redF();
            g += w * c.greenF();
            b += w * c.blueF();
        }
    }
    return QColor::fromRgbF(float(r), float(g), float(b));
}

// How clearly a glyph reads on a panel. A shape is seen by its outline, where
// the colour on one side differs from the colour on the other; so the icon is
// composited over the panel, the glyph's outline is walked in quarter-pixel
// steps, and at each step the colour 0.85 px inside the outline is compared
// with the colour 0.85 px outside it (blended from the nearest pixels, as the
// eye blends them at this size). Outside is whatever the icon puts there: an
// edge of its own, or the bare panel. The result is the WCAG contrast ratio
// that nine tenths of the outline reach, so that a few blended pixels at the
// tightest corners do not decide it, while a glyph that is lost on a part of
// its outline gets that part's figure. A black glyph on nothing, the icon of
// a light theme before, measures 1.15 to 1.25 : 1 on a #202020 panel (black
// on #202020 is 1.27 : 1 at best).
double glyphContrast(const QImage& shown, const QPainterPath& glyph, const QColor& panel) {
    constexpr double kStep = 0.25, kReach = 0.85;
    std::vector<double> ratios;
    for (const QPolygonF& polygon : glyph.toSubpathPolygons()) {
        for (int i = 0; i + 1 < polygon.size(); ++i) {
            const QPointF from = polygon[i], to = polygon[i + 1];
            const QLineF segment(from, to);
            if (segment.length() == 0) continue;
            QPointF normal(-(to.y() - from.y()) / segment.length(),
                           (to.x() - from.x()) / segment.length());
            for (double t = 0; t < segment.length(); t += kStep) {
                const QPointF at = from + (to - from) * (t / segment.length());
                if (glyph.contains(at + normal * 0.1)) normal = -normal;  // outward
                ratios.push_back(contrastRatio(sample(shown, at - normal * kReach, panel),
                                               sample(shown, at + normal * kReach, panel)));
            }
        }
    }
    if (ratios.empty()) return 0;
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() / 10];
}

double glyphContrastOfState(int state, int size, const QColor& panel) {
    return glyphContrast(onPanel(trayPixels(state, size), panel),
                         statusIconGlyph(QRectF(0, 0, size, size), state), panel);
}

}  // namespace

TEST(StatusIcon, EveryGlyphStandsOutOnALightAndADarkPanel) {
    for (int size : kTraySizes) {
        for (int state : kStates) {
            for (const QColor& panel : {kLightPanel, kDarkPanel}) {
                const double ratio = glyphContrastOfState(state, size, panel);
                EXPECT_GE(ratio, 3.0) << stateName(state) << " at " << size << " px on "
                                      << panel.name().toStdString();
                std::cout << stateName(state) << " " << size << " px on "
                          << panel.name().toStdString() << ": " << ratio << " : 1\n";
            }
        }
    }
}

// The measure tells a glyph that vanishes from one that shows: the former
// icons, bare glyphs in the light theme's black text colour or in the meeting
// green, fail it where they vanished; the same glyphs on the panel they suit pass.
TEST(StatusIcon, TheMeasureFailsABareGlyphOnAPanelOfItsOwnTone) {
    struct Case {
        int state;
        QColor ink;
        QColor panel;
        bool seen;
    };
    const QColor black(Qt::black), white(0xec, 0xec, 0xec), green(56, 191, 128);
    const Case cases[] = {
        {StatusIdle, black, kDarkPanel, false},   {StatusProcessing, black, kDarkPanel, false},
        {StatusIdle, white, kLightPanel, false},  {StatusMeeting, green, kLightPanel, false},
        {StatusIdle, black, kLightPanel, true},   {StatusProcessing, white, kDarkPanel, true},
        {StatusMeeting, green, kDarkPanel, true},
    };
    for (const Case& c : cases) {
        for (int size : kTraySizes) {
            QImage bare(size, size, QImage::Format_ARGB32_Premultiplied);
            bare.fill(Qt::transparent);
            const QPainterPath glyph = statusIconGlyph(QRectF(0, 0, size, size), c.state);
            {
                QPainter painter(&bare);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.fillPath(glyph, c.ink);
            }
            const double ratio = glyphContrast(onPanel(bare, c.panel), glyph, c.panel);
            EXPECT_EQ(ratio >= 3.0, c.seen)
                << stateName(c.state) << " in " << c.ink.name().toStdString() << " on "
                << c.panel.name().toStdString() << " at " << size << " px: " << ratio;
        }
    }
}

// Each state is told from every other at a glance, on either panel: a good
// share of what either icon covers looks clearly different in the other
// (another shape, or the same dot in another colour).
TEST(StatusIcon, TheStatesAreToldApart) {
    for (int size : kTraySizes) {
        for (const QColor& panel : {kLightPanel, kDarkPanel}) {
            for (int a : kStates) {
                for (int b : kStates) {
                    if (b <= a) continue;
                    const QImage iconA = trayPixels(a, size), iconB = trayPixels(b, size);
                    const QImage shownA = onPanel(iconA, panel), shownB = onPanel(iconB, panel);
                    int covered = 0, different = 0;
                    for (int y = 0; y < size; ++y) {
                        for (int x = 0; x < size; ++x) {
                            if (iconA.pixelColor(x, y).alphaF() < 0.5 &&
                                iconB.pixelColor(x, y).alphaF() < 0.5)
                                continue;
                            ++covered;
                            const QColor ca = shownA.pixelColor(x, y), cb = shownB.pixelColor(x, y);
                            const double distance =
                                std::hypot(ca.red() - cb.red(), ca.green() - cb.green(),
                                           ca.blue() - cb.blue());
                            if (distance > 100) ++different;
                        }
                    }
                    EXPECT_GE(different, covered / 4)
                        << stateName(a) << " and " << stateName(b) << " at " << size << " px on "
                        << panel.name().toStdString();
                }
            }
        }
    }
}

TEST(StatusIcon, ShapesAndColours) {
    const qreal scale = 4;  // pixel (x, y) of the image covers points x/4 .. (x+1)/4 from the top
    auto at = [&](const QImage& image, double x, double yFromBottom) {
        return image.pixelColor(int(x * scale), int((18 - yFromBottom) * scale));
    };
    const QColor light(0xf7, 0xf7, 0xf7), edge(0x1a, 0x1a, 0x1a);

    const QImage idle = statusIcon(StatusIdle, scale);
    EXPECT_EQ(idle.size(), QSize(72, 72));
    EXPECT_EQ(idle.deviceIndependentSize(), QSizeF(18, 18));
    // Five light bars, tallest in the middle, each with a dark edge a point wide.
    EXPECT_EQ(at(idle, 9, 9), light);
    EXPECT_EQ(at(idle, 9, 3), light);        // middle bar reaches low
    EXPECT_EQ(at(idle, 2, 9), light);        // outer bar around the centre line
    EXPECT_EQ(at(idle, 5.5, 5.5), light);    // second bar
    EXPECT_EQ(at(idle, 3.75, 9), edge);      // between bars one and two: their edges
    EXPECT_EQ(at(idle, 9, 2), edge);         // below the middle bar
    EXPECT_EQ(at(idle, 2, 3.5).alpha(), 0);  // outer bar is short
    EXPECT_EQ(at(idle, 9, 17).alpha(), 0);   // above the middle bar's edge

    const QImage recording = statusIcon(StatusRecording, scale);
    EXPECT_EQ(at(recording, 9, 9).rgba(), qRgba(242, 64, 64, 255));  // 0.95, 0.25, 0.25
    EXPECT_EQ(at(recording, 4.5, 9).rgba(), qRgba(242, 64, 64, 255));
    EXPECT_EQ(at(recording, 3.5, 9), edge);
    EXPECT_EQ(at(recording, 2.5, 9).alpha(), 0);
    EXPECT_EQ(at(recording, 4.25, 4.25).alpha(), 0);  // a circle, not a square

    const QImage meeting = statusIcon(StatusMeeting, scale);
    EXPECT_EQ(at(meeting, 9, 9).rgba(), qRgba(56, 191, 128, 255));  // 0.22, 0.75, 0.5
    EXPECT_EQ(at(meeting, 3.5, 9), edge);

    const QImage processing = statusIcon(StatusProcessing, scale);
    for (double x : {5.0, 9.0, 13.0}) EXPECT_EQ(at(processing, x, 9), light) << x;
    for (double x : {7.0, 11.0}) EXPECT_EQ(at(processing, x, 9), edge) << x;
    EXPECT_EQ(at(processing, 9, 12.75).alpha(), 0);
    EXPECT_EQ(at(processing, 2.25, 9).alpha(), 0);

    const QImage unknown = statusIcon(7, scale);
    bool empty = true;
    for (int y = 0; y < unknown.height(); ++y)
        for (int x = 0; x < unknown.width(); ++x) empty = empty && qAlpha(unknown.pixel(x, y)) == 0;
    EXPECT_TRUE(empty) << "an unknown state draws nothing";
}

// The tray asks for the size it shows; the shapes are drawn at that size, so
// they are as sharp at 48 pixels as at 16.
TEST(StatusIcon, DrawnAtTheSizeTheTrayAsksFor) {
    for (int size : {16, 22, 24, 37, 48, 96}) {
        const QImage shown =
            trayPixels(StatusIdle, size).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(shown.size(), QSize(size, size)) << size;
        EXPECT_EQ(shown, statusIcon(StatusIdle, size / 18.0)
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied))
            << size << ": painted at that size, not scaled from another";
    }
    // High-density trays: twice the pixels for the same size.
    const QPixmap dense = statusTrayIcon(StatusRecording).pixmap(QSize(22, 22), 2.0);
    EXPECT_EQ(dense.size(), QSize(44, 44));
    EXPECT_EQ(dense.devicePixelRatio(), 2.0);
    EXPECT_EQ(dense.toImage().pixelColor(22, 22).rgba(), qRgba(242, 64, 64, 255));

    // At 48 pixels the middle bar is over five pixels wide and fully lit.
    const QImage large = trayPixels(StatusIdle, 48);
    for (int x = 22; x <= 25; ++x)
        EXPECT_EQ(large.pixelColor(x, 24), QColor(0xf7, 0xf7, 0xf7)) << x;
}

// A panel that recolours named symbolic icons gets the state's one by name,
// when the icon theme has it; the pixels stay the painted ones for the others.
TEST(StatusIcon, CarriesTheSymbolicIconsNameWhenTheThemeHasIt) {
    const QStringList savedPaths = QIcon::themeSearchPaths();
    const QString savedTheme = QIcon::themeName();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString theme = dir.filePath(QStringLiteral("icons/hicolor"));
    ASSERT_TRUE(QDir().mkpath(theme + QStringLiteral("/symbolic/apps")));
    QFile index(theme + QStringLiteral("/index.theme"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write(
        "[Icon Theme]\nName=Hicolor\nDirectories=symbolic/apps\n\n"
        "[symbolic/apps]\nMinSize=8\nSize=16\nMaxSize=512\nType=Scalable\n");
    index.close();
    // Only the idle icon is there.
    QFile svg(theme + QStringLiteral("/symbolic/apps/tandril-idle-symbolic.svg"));
    ASSERT_TRUE(svg.open(QIODevice::WriteOnly));
    svg.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">)"
              R"(<rect x="7" y="2" width="2" height="12"/></svg>)");
    svg.close();

    QIcon::setThemeSearchPaths({dir.filePath(QStringLiteral("icons"))});
    QIcon::setThemeName(QStringLiteral("hicolor"));
    EXPECT_EQ(statusTrayIcon(StatusIdle).name(), "tandril-idle-symbolic");
    EXPECT_EQ(
        statusTrayIcon(StatusIdle).pixmap(QSize(22, 22)).toImage(),
        statusIcon(StatusIdle, 22 / 18.0).convertToFormat(QImage::Format_ARGB32_Premultiplied))
        << "the pixels are still the painted ones";
    EXPECT_EQ(statusTrayIcon(StatusRecording).name(), "") << "not in the theme: no name";

    QIcon::setThemeSearchPaths(savedPaths);
    QIcon::setThemeName(savedTheme);
    EXPECT_EQ(statusTrayIcon(StatusIdle).name(), "");
}

namespace {

// Strips of a dark and a light panel with the four states at each of these
// sizes, as trays of those heights show them.
QImage panelStrips(std::initializer_list<int> sizes) {
    constexpr int kGap = 8, kStripHeight = 40;
    int width = kGap;
    for (int size : sizes) width += 4 * (size + kGap) + kGap;
    QImage strips(width, 2 * kStripHeight, QImage::Format_RGB32);
    QPainter painter(&strips);
    int y = 0;
    for (const QColor& panel : {kDarkPanel, kLightPanel}) {
        painter.fillRect(0, y, width, kStripHeight, panel);
        int x = kGap;
        for (int size : sizes) {
            for (int state : kStates) {
                painter.drawImage(x, y + (kStripHeight - size) / 2, trayPixels(state, size));
                x += size + kGap;
            }
            x += kGap;
        }
        y += kStripHeight;
    }
    return strips;
}

}  // namespace

TEST(StatusIcon, Screenshots) {
    test::saveScreenshot(panelStrips({16, 22, 32}), QStringLiteral("surfaces"),
                         QStringLiteral("status_icons"));
    // Enlarged pixel for pixel, to see what the tray's pixels are.
    for (int size : kTraySizes) {
        const QImage strips = panelStrips({size});
        const int zoom = 128 / size;
        test::saveScreenshot(
            strips.scaled(strips.size() * zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation),
            QStringLiteral("surfaces"), QStringLiteral("status_icons_%1px_zoomed").arg(size));
    }
}
