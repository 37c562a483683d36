#pragma once

// Looks at a control's focus ring as a keyboard user sees it: the control's
// place on the screen with the focus elsewhere, then with the Tab key (or
// Shift+Tab) brought onto it. A pixel counts as ring where its colour changes
// by at least 3:1 (the contrast a focus indicator needs against what it
// replaces). The pictures are what the window has drawn on the screen, not a
// fresh rendering of it: a part that the focus change leaves undrawn shows as
// it was.

#include <algorithm>
#include <functional>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include "support/contrast.h"
#include "support/screenshots.h"

namespace pralo::test {

struct FocusRingSight {
    bool reached = false;  // Tab brought the focus onto the control
    QImage unfocused;
    QImage focused;
    int ringPixels = 0;  // pixels of `ringed` that change by 3:1 or more
    int perimeter = 0;   // of `ringed`
    // The least share of a side (top, bottom, left, right) along which the
    // ring runs: the ring pixels in a 6 px band along that side over its length.
    double weakestSide = 0;
    // The fewest clear pixels between the ring and anything drawn before it
    // came (a text button's label), counted up to 12: 0 where the ring
    // touches it, -1 where it lies on it (a filled control).
    int clearance = -1;
};

// The clear pixels a text button's ring keeps between itself and the label
// (the room the rings of filled controls have around their text).
inline constexpr int kTextRingClearance = 4;

// What `window` shows on the screen in `area` (its coordinates) once the
// paints its last events asked for are done.
inline QImage onScreen(QWidget* window, const QRect& area) {
    QCoreApplication::processEvents();
    QWindow* handle = window->windowHandle();
    if (!handle || !handle->screen()) return {};
    return handle->screen()
        ->grabWindow(handle->winId(), area.x(), area.y(), area.width(), area.height())
        .toImage();
}

// How the keyboard reaches the control: Tab from the stop before it, or
// Shift+Tab from the stop after it.
enum class Reach { Tab, ShiftTab };

// Finds the ring in the two pictures of `sight`: what changed between them.
inline void measureRing(FocusRingSight& sight) {
    if (sight.focused.size() != sight.unfocused.size() || sight.focused.isNull()) return;
    const int w = sight.focused.width(), h = sight.focused.height();
    sight.perimeter = 2 * (w + h);
    int top = 0, bottom = 0, left = 0, right = 0;
    constexpr int kBand = 6;
    QList<QPoint> ring;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (contrastRatio(sight.unfocused.pixelColor(x, y), sight.focused.pixelColor(x, y)) <
                3.0)
                continue;
            ++sight.ringPixels;
            ring << QPoint(x, y);
            top += y < kBand;
            bottom += y >= h - kBand;
            left += x < kBand;
            right += x >= w - kBand;
        }
    }
    if (w > 0 && h > 0) {
        sight.weakestSide =
            std::min({top / double(w), bottom / double(w), left / double(h), right / double(h)});
    }
    // Ink: whatever differs from the corner's colour before the ring came,
    // down to the faintest edge of a letter; looked for up to 12 px away.
    const QColor ground = sight.unfocused.pixelColor(0, 0);
    const auto ink = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < w && y < h &&
               contrastRatio(sight.unfocused.pixelColor(x, y), ground) >= 1.1;
    };
    constexpr int kFar = 12;
    int nearest = kFar + 1;
    for (const QPoint& r : ring) {
        for (int d = 0; d < nearest; ++d) {
            bool found = false;
            for (int i = -d; i <= d && !found; ++i) {
                found = ink(r.x() + i, r.y() - d) || ink(r.x() + i, r.y() + d) ||
                        ink(r.x() - d, r.y() + i) || ink(r.x() + d, r.y() + i);
            }
            if (found) {
                nearest = d;
                break;
            }
        }
    }
    sight.clearance = nearest - 1;
}

// `target` takes the focus; `ringed` (the target itself when null) wears the
// ring, as a frame does for the field inside it.
inline FocusRingSight lookAtFocusRing(QWidget* target, QWidget* ringed = nullptr,
                                      Reach reach = Reach::Tab) {
    if (!ringed) ringed = target;
    FocusRingSight sight;
    QWidget* window = target->window();
    window->show();
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowActive(window)) return sight;
    if (target->hasFocus()) target->clearFocus();
    // Tab up to the control once, so that a page that scrolls brings it in,
    // remembering the stop before it, and for Shift+Tab the one after it.
    QWidget* from = nullptr;
    for (int press = 0; press < 80 && !target->hasFocus(); ++press) {
        from = QApplication::focusWidget();
        QTest::keyClick(from ? from : window, Qt::Key_Tab);
    }
    if (!target->hasFocus()) return sight;
    if (reach == Reach::ShiftTab) {
        QTest::keyClick(target, Qt::Key_Tab);
        from = QApplication::focusWidget();
        if (!from || from == target) return sight;
    }
    // Back on that stop (set by the program: no ring of its own), then onto
    // the control with the key.
    if (from) {
        from->setFocus(Qt::OtherFocusReason);
    } else {
        target->clearFocus();
    }
    const QRect area(ringed->mapTo(window, QPoint(0, 0)), ringed->size());
    sight.unfocused = onScreen(window, area);
    if (reach == Reach::ShiftTab) {
        QTest::keyClick(from, Qt::Key_Backtab, Qt::ShiftModifier);
    } else {
        QTest::keyClick(from ? from : window, Qt::Key_Tab);
    }
    sight.reached = target->hasFocus();
    sight.focused = onScreen(window, area);
    measureRing(sight);
    return sight;
}

// A window in a page colour with a column for one control, at the top left.
struct FocusRingPage {
    QWidget window;
    QVBoxLayout* column;
    explicit FocusRingPage(const QColor& page) : column(new QVBoxLayout(&window)) {
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, page);
        window.setPalette(palette);
        column->setContentsMargins(16, 16, 16, 16);
        window.resize(360, 160);
    }
    // Lays `control` into the column, the rest of the window empty.
    void place(QWidget* control) {
        column->addWidget(control, 0, Qt::AlignLeft);
        column->addStretch(1);
    }
};

// Both pictures side by side, three times their size, for people to look at:
// <subsystem>/focus_ring_<name>.png.
inline void saveFocusRingSight(const FocusRingSight& sight, const QString& subsystem,
                               const QString& name) {
    if (sight.focused.isNull() || sight.unfocused.isNull()) return;
    const QSize size = sight.focused.size();
    QImage both(size.width() * 2 + 8, size.height(), QImage::Format_ARGB32);
    both.fill(Qt::white);
    QPainter painter(&both);
    painter.drawImage(0, 0, sight.unfocused);
    painter.drawImage(size.width() + 8, 0, sight.focused);
    painter.end();
    saveScreenshot(both.scaled(both.size() * 3), subsystem, QStringLiteral("focus_ring_") + name);
}

// The least share of each side of `inner` (in `shot`'s coordinates) along
// which something stands out 3:1 from `ground` in the band between `inner`
// and the picture's edge: a ring (or an edge) drawn round `inner` covers
// every side.
inline double ringCoverage(const QImage& shot, const QRect& inner, const QColor& ground) {
    const auto stands = [&](int x, int y) {
        return contrastRatio(shot.pixelColor(x, y), ground) >= 3.0;
    };
    int top = 0, bottom = 0, left = 0, right = 0;
    for (int x = inner.left(); x <= inner.right(); ++x) {
        bool t = false, b = false;
        for (int y = 0; y < inner.top() && !t; ++y) t = stands(x, y);
        for (int y = inner.bottom() + 1; y < shot.height() && !b; ++y) b = stands(x, y);
        top += t;
        bottom += b;
    }
    for (int y = inner.top(); y <= inner.bottom(); ++y) {
        bool l = false, r = false;
        for (int x = 0; x < inner.left() && !l; ++x) l = stands(x, y);
        for (int x = inner.right() + 1; x < shot.width() && !r; ++x) r = stands(x, y);
        left += l;
        right += r;
    }
    const double w = std::max(1, inner.width()), h = std::max(1, inner.height());
    return std::min({top / w, bottom / w, left / h, right / h});
}

// The fewest clear pixels between the ring and what was drawn before it
// came, straight in from each side (left, right, top, bottom): the room the
// ring keeps along its sides, its rounded corners aside. 99 where nothing
// lies inside it.
inline int sideClearance(const FocusRingSight& sight) {
    const QImage& before = sight.unfocused;
    const QImage& after = sight.focused;
    if (before.isNull() || before.size() != after.size()) return -1;
    const int w = before.width(), h = before.height();
    const QColor ground = before.pixelColor(0, 0);
    const auto ring = [&](int x, int y) {
        return contrastRatio(before.pixelColor(x, y), after.pixelColor(x, y)) >= 3.0;
    };
    const auto ink = [&](int x, int y) {
        return !ring(x, y) && contrastRatio(before.pixelColor(x, y), ground) >= 1.1;
    };
    constexpr int kBand = 6;  // where a side's ring lies
    int fewest = 99;
    // From the last ring pixel of the side's band inwards to the first ink.
    const auto walk = [&](int steps, const std::function<QPoint(int)>& at) {
        int edge = -1;
        for (int i = 0; i < kBand && i < steps; ++i) {
            const QPoint p = at(i);
            if (ring(p.x(), p.y())) edge = i;
        }
        if (edge < 0) return;
        for (int i = edge + 1; i < steps; ++i) {
            const QPoint p = at(i);
            if (ink(p.x(), p.y())) {
                fewest = std::min(fewest, i - edge - 1);
                return;
            }
        }
    };
    // Along the straight part of each side (a sixth of it off each end).
    for (int y = h / 6; y < h - h / 6; ++y) {
        walk(w / 2, [y](int i) { return QPoint(i, y); });
        walk(w / 2, [y, w](int i) { return QPoint(w - 1 - i, y); });
    }
    for (int x = w / 6; x < w - w / 6; ++x) {
        walk(h / 2, [x](int i) { return QPoint(x, i); });
        walk(h / 2, [x, h](int i) { return QPoint(x, h - 1 - i); });
    }
    return fewest;
}

// Looks at the ring (see lookAtFocusRing), keeps the pictures and expects a
// ring all the way round: at least as many ring pixels as the perimeter (a
// 2 px line that is mostly whole) and along at least 0.4 of every side.
inline FocusRingSight expectFocusRing(QWidget* target, QWidget* ringed, const QString& subsystem,
                                      const QString& name, Reach reach = Reach::Tab) {
    FocusRingSight sight;
    EXPECT_NE(target, nullptr) << name.toStdString();
    if (!target) return sight;
    sight = lookAtFocusRing(target, ringed, reach);
    saveFocusRingSight(sight, subsystem, name);
    EXPECT_TRUE(sight.reached) << "Tab reaches it";
    if (!sight.reached) return sight;
    EXPECT_GE(sight.ringPixels, sight.perimeter)
        << "a ring of 2 px stands out 3:1 from what it covers";
    EXPECT_GE(sight.weakestSide, 0.4) << "on every side";
    return sight;
}

}  // namespace pralo::test
