/*
 * Renders a PillContentView through the shared screenshot helper, checks its pixels against
 * colours worked out here, and drives it with synthetic clicks. over() and toColor() redo by hand
 * the source-over blend of the capsule gradient, two glow layers and the dot core, so a dot test
 * can predict the exact centre pixel. The capsule test checks for transparent corners and a darker
 * lower half. The text test matches lit columns against view.layout(), and the click test counts
 * calls to onCancel.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "surfaces/pill_content_view.h"
#include "surfaces/style.h"
#include "surfaces_test_kit.h"

namespace pralo {
namespace {

using test::near;
using test::pixelAt;
using test::screenshot;

// Channels and alpha are doubles in 0..1, so three stacked blends are computed without rounding to
// 8 bits in between.
struct Rgba {
    double r, g, b, a;
};

// Source-over compositing of straight-alpha colours, as the painter does it.
Rgba over(Rgba dst, QColor src) {
    const double sa = src.alphaF();
    // The result alpha is the source alpha plus the share of the destination that shows through.
    // When both are fully transparent there is nothing to divide by, so transparent black is
    // returned.
    const double a = sa + dst.a * (1 - sa);
    if (a == 0) return {0, 0, 0, 0};
    // Each channel is the alpha-weighted sum of source and destination, divided by the result
    // alpha to get a straight value back. For example, a source alpha of 1 gives a = 1 and leaves
    // the source channel unchanged.
    auto mix = [&](double s, double d) { return (s * sa + d * dst.a * (1 - sa)) / a; };
    return {mix(src.redF(), dst.r), mix(src.greenF(), dst.g), mix(src.blueF(), dst.b), a};
}

QColor toColor(Rgba c) {
    return QColor::fromRgbF(float(c.r), float(c.g), float(c.b), float(c.a));
}

// The dot's centre pixel: capsule gradient half way down, both glows, the core.
QColor expectedDotCentre(const QColor& dot, const QColor& glow, double p) {
    const QColor top = pillGradientTop();
    const QColor bottom = pillGradientBottom();
    // The sampled pixel is row 17 of a 34-high view. Its centre lies at 17.5, so the vertical
    // gradient is read at t = 17.5 / 34 ≈ 0.515.
    const double t = 17.5 / 34.0;
    // The capsule fill alpha of 0.96 is the same value the capsule test checks near its top edge.
    Rgba c{top.redF() + (bottom.redF() - top.redF()) * t,
           top.greenF() + (bottom.greenF() - top.greenF()) * t,
           top.blueF() + (bottom.blueF() - top.blueF()) * t, 0.96};
    // The glow's own faint alpha is replaced, not multiplied.
    c = over(c, withAlphaReplaced(glow, p * 0.35));
    // The layers go on faintest glow first, then the stronger glow, then the dot at strength p.
    // Blending them in another order gives a different colour.
    c = over(c, withAlphaReplaced(glow, p * 0.7));
    c = over(c, withAlphaReplaced(dot, p));
    return toColor(c);
}

// pulse is the value written to dotPulse, and expectedStrength is the p the drawing should use.
struct DotCase {
    const char* name;
    QColor dot;
    QColor glow;
    bool pulsing;
    double pulse;
    double expectedStrength;
};

// The second case sets pulse 0.4 with pulsing off and still expects strength 1.0. So the view must
// ignore dotPulse unless isPulsing is set.
TEST(PillDrawing, StatusDotColoursAndPulseStrength) {
    const std::vector<DotCase> cases = {
        {"recording red", pillRed(), pillRedGlow(), false, 1.0, 1.0},
        {"not pulsing draws at full strength", pillRed(), pillRedGlow(), false, 0.4, 1.0},
        {"amber", pillAmber(), pillAmberGlow(), false, 1.0, 1.0},
        {"purple", pillPurple(), pillPurpleGlow(), false, 1.0, 1.0},
        {"meeting green", meetingGreen(), meetingGreenGlow(), false, 1.0, 1.0},
        {"half strength while pulsing", pillAmber(), pillAmberGlow(), true, 0.5, 0.5},
    };
    for (const DotCase& c : cases) {
        PillContentView view;
        view.resize(120, 34);
        view.dotColor = c.dot;
        view.glowColor = c.glow;
        view.isPulsing = c.pulsing;
        view.dotPulse = c.pulse;
        // Spaces in the case name become underscores, so each screenshot name has none.
        const QImage image =
            screenshot(&view, QStringLiteral("dot_%1").arg(c.name).replace(u' ', u'_'));
        // Pixel (17,17) is compared with the hand-blended colour, with a tolerance of 4.
        const QColor centre = pixelAt(image, 17, 17);
        const QColor expected = expectedDotCentre(c.dot, c.glow, c.expectedStrength);
        EXPECT_TRUE(near(centre, expected, 4))
            << c.name << ": got " << centre.name(QColor::HexArgb).toStdString() << " expected "
            << expected.name(QColor::HexArgb).toStdString();
    }
}

TEST(PillDrawing, CapsuleIsTransparentOutsideAndDarkerAtTheBottom) {
    PillContentView view;
    view.resize(98, 34);
    const QImage image = screenshot(&view, QStringLiteral("pill_new_view"));
    // The opposite corners (0,0) and (97,33) must both be fully transparent, because the capsule's
    // rounded ends leave them uncovered.
    EXPECT_EQ(pixelAt(image, 0, 0).alpha(), 0) << "rounded corner";
    EXPECT_EQ(pixelAt(image, 97, 33).alpha(), 0) << "rounded corner";
    const QColor upper = pixelAt(image, 60, 4);
    const QColor lower = pixelAt(image, 60, 30);
    EXPECT_GT(upper.alpha(), 230);
    // Blue falls from row 4 to row 30 in the same column, so the fill darkens downward.
    EXPECT_GT(upper.blue(), lower.blue());
    // Near the top edge the fill must match a fixed colour at 0.96 alpha, within 6.
    EXPECT_TRUE(near(pixelAt(image, 49, 2), toColor({0.14, 0.14, 0.16, 0.96}), 6));
}

// The main text is drawn where the layout says: nothing left of 32.5 but the
// dot, and light pixels right of it.
TEST(PillDrawing, TextStartsAfterTheDotAndCancelHintFollows) {
    PillContentView view;
    view.resize(180, 34);
    view.displayText = QStringLiteral("2.00s");
    view.showCancel = true;
    const QImage image = screenshot(&view, QStringLiteral("pill_cancel_hint"));
    // A column counts as lit if any pixel in rows 6 to 27 has a lightness above 110.
    auto columnHasLight = [&](int x) {
        for (int y = 6; y < 28; ++y) {
            if (pixelAt(image, x, y).lightness() > 110) return true;
        }
        return false;
    };
    // Columns 27 to 31 lie before the text start at 32.5 and must hold nothing that light.
    for (int x = 27; x < 32; ++x) EXPECT_FALSE(columnHasLight(x)) << x;
    bool textFound = false;
    for (int x = 33; x < 45; ++x) textFound = textFound || columnHasLight(x);
    EXPECT_TRUE(textFound);
    // With showCancel set the layout has three elements, and element 2 is the hint. Its first 10
    // columns only need a pixel lighter than 60, a lower bar than the one used for the main text.
    const auto elements = view.layout();
    ASSERT_EQ(elements.size(), 3u);
    const double hintX = elements[2].x;
    bool hintFound = false;
    for (int x = int(hintX); x < int(hintX) + 10; ++x) {
        for (int y = 6; y < 28; ++y) hintFound = hintFound || pixelAt(image, x, y).lightness() > 60;
    }
    EXPECT_TRUE(hintFound);
}

TEST(PillDrawing, ClickCancelsOnlyWhileTheHintShows) {
    PillContentView view;
    view.resize(180, 34);
    int cancels = 0;
    view.onCancel = [&] { ++cancels; };
    // Before showCancel is set, a click does nothing. Once it is set, clicks at x 50 and x 150
    // both count.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(50, 17));
    EXPECT_EQ(cancels, 0);
    view.showCancel = true;
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(50, 17));
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(150, 17));
    EXPECT_EQ(cancels, 2);
    // The last click checks that the view copes with an emptied onCancel.
    view.onCancel = nullptr;
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(50, 17));  // must not crash
}

}  // namespace
}  // namespace pralo
