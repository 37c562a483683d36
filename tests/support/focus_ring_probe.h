#pragma once

// Looks at a control's focus ring as a keyboard user sees it: the control's
// place in its window with the focus elsewhere, then with the Tab key brought
// onto it. A pixel counts as ring where its colour changes by at least 3:1
// (the contrast a focus indicator needs against what it replaces).

#include <algorithm>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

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
};

// `target` takes the focus; `ringed` (the target itself when null) wears the
// ring, as a frame does for the field inside it.
inline FocusRingSight lookAtFocusRing(QWidget* target, QWidget* ringed = nullptr) {
    if (!ringed) ringed = target;
    FocusRingSight sight;
    QWidget* window = target->window();
    window->show();
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowActive(window)) return sight;
    if (target->hasFocus()) target->clearFocus();
    // Tab up to the control once, so that a page that scrolls brings it in,
    // remembering the stop before it.
    QWidget* before = nullptr;
    for (int press = 0; press < 80 && !target->hasFocus(); ++press) {
        before = QApplication::focusWidget();
        QTest::keyClick(before ? before : window, Qt::Key_Tab);
    }
    if (!target->hasFocus()) return sight;
    // Back on the stop before (set by the program: no ring of its own), then
    // on with Tab.
    if (before) {
        before->setFocus(Qt::OtherFocusReason);
    } else {
        target->clearFocus();
    }
    QCoreApplication::processEvents();
    const QRect area(ringed->mapTo(window, QPoint(0, 0)), ringed->size());
    sight.unfocused = window->grab(area).toImage();
    QTest::keyClick(before ? before : window, Qt::Key_Tab);
    QCoreApplication::processEvents();
    sight.reached = target->hasFocus();
    sight.focused = window->grab(area).toImage();

    const int w = sight.focused.width(), h = sight.focused.height();
    sight.perimeter = 2 * (w + h);
    int top = 0, bottom = 0, left = 0, right = 0;
    constexpr int kBand = 6;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (contrastRatio(sight.unfocused.pixelColor(x, y), sight.focused.pixelColor(x, y)) <
                3.0)
                continue;
            ++sight.ringPixels;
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
    const QSize size = sight.focused.size();
    QImage both(size.width() * 2 + 8, size.height(), QImage::Format_ARGB32);
    both.fill(Qt::white);
    QPainter painter(&both);
    painter.drawImage(0, 0, sight.unfocused);
    painter.drawImage(size.width() + 8, 0, sight.focused);
    painter.end();
    saveScreenshot(both.scaled(both.size() * 3), subsystem, QStringLiteral("focus_ring_") + name);
}

// Looks at the ring (see lookAtFocusRing), keeps the pictures and expects a
// ring all the way round: at least as many ring pixels as the perimeter (a
// 2 px line that is mostly whole) and along at least 0.4 of every side.
inline void expectFocusRing(QWidget* target, QWidget* ringed, const QString& subsystem,
                            const QString& name) {
    ASSERT_NE(target, nullptr) << name.toStdString();
    const FocusRingSight sight = lookAtFocusRing(target, ringed);
    saveFocusRingSight(sight, subsystem, name);
    ASSERT_TRUE(sight.reached) << "Tab reaches it";
    EXPECT_GE(sight.ringPixels, sight.perimeter)
        << "a ring of 2 px stands out 3:1 from what it covers";
    EXPECT_GE(sight.weakestSide, 0.4) << "on every side";
}

}  // namespace pralo::test
