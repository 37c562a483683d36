/*
 * Tests the styling helpers by their visible results. withAlpha scales a colour's existing alpha
 * by an opacity and caps it at opaque, while withAlphaReplaced overwrites the alpha outright.
 * elidedAtWord shortens text to a pixel width at a word boundary. setLabelColor makes label text
 * come out in the requested colour both inside a button and on a plain widget. Both alpha helpers
 * must leave red, green and blue unchanged, and drawn colours are checked by grabbing the window
 * and comparing the label's ink with the colour composited over white.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "support/ink_colour.h"
#include "surfaces/style.h"
#include "surfaces_test_kit.h"

namespace pralo {
namespace {

using test::composited;
using test::inkColour;
using test::sameColour;

// The expected alpha is the old alpha times the opacity, capped at 1. For example 0.5 × 0.6 gives
// 0.3, and 0.8 × 2.0 gives 1.6, which is held at 1.0; the 0.005 tolerance absorbs rounding of the
// stored alpha.
TEST(Style, WithAlphaMultipliesAnAlphaAlreadyThere) {
    const struct {
        const char* name;
        QColor colour;
        double opacity;
        double alpha;
    } cases[] = {
        {"opaque at 0.6", rgba(0.12, 0.12, 0.22), 0.6, 0.6},
        {"half at 0.6 is lighter, not darker", rgba(0.12, 0.12, 0.22, 0.5), 0.6, 0.3},
        {"half at 1 stays half", rgba(0.12, 0.12, 0.22, 0.5), 1.0, 0.5},
        {"quarter at 0.4", rgba(0.16, 0.2, 0.52, 0.25), 0.4, 0.1},
        {"at 0 is clear", rgba(1, 0.23, 0.19), 0.0, 0.0},
        {"clear stays clear", rgba(1, 1, 1, 0.0), 0.7, 0.0},
        {"above 1 is held at opaque", rgba(1, 0.58, 0.0, 0.8), 2.0, 1.0},
    };
    for (const auto& c : cases) {
        const QColor result = withAlpha(c.colour, c.opacity);
        EXPECT_NEAR(result.alphaF(), c.alpha, 0.005) << c.name;
        // rgb() drops the alpha, so this compares only red, green and blue.
        EXPECT_EQ(result.rgb(), c.colour.rgb()) << c.name << ": the colour itself stays";
    }
}

// Whatever alpha the input has, including an opaque pill glow, the result carries exactly the
// requested value, even 0.
TEST(Style, WithAlphaReplacedSetsTheAlphaWhateverItWas) {
    const struct {
        QColor colour;
        double alpha;
    } cases[] = {
        {pillRedGlow(), 0.35}, {pillRedGlow(), 1.0}, {rgba(1, 1, 1), 0.2}, {pillAmberGlow(), 0.0}};
    for (const auto& c : cases) {
        const QColor result = withAlphaReplaced(c.colour, c.alpha);
        EXPECT_NEAR(result.alphaF(), c.alpha, 0.005)
            << c.colour.name(QColor::HexArgb).toStdString();
        EXPECT_EQ(result.rgb(), c.colour.rgb());
    }
}

// A button that draws only a white face: its labels show on their own.
class PlainButton : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    // The white face matches the window background the label test uses, so the only non-background
    // pixels inside the button are the label's text.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::white); }
};

// A text cut for its room in pixels ends at a word, with an ellipsis, and
// fits: at every width from too narrow for a word to wide enough for all.
TEST(Style, ATextCutForItsWidthEndsAtAWordWithAnEllipsis) {
    const QString text = QStringLiteral("Weekly planning with the design team on Thursday");
    const QFontMetrics metrics(styleFont(FontWeight::Medium, 13));
    const int whole = metrics.horizontalAdvance(text);
    // The loop starts at the first word plus an ellipsis, the narrowest width a word-level cut can
    // fit in, and steps 3 px up to just under the full width, where cutting is always needed.
    for (int width = metrics.horizontalAdvance(QStringLiteral("Weekly\u2026")); width < whole;
         width += 3) {
        SCOPED_TRACE(width);
        const QString shown = elidedAtWord(text, metrics, width);
        EXPECT_LE(metrics.horizontalAdvance(shown), width);
        // An ASSERT ends this width's checks, because chopped() and the prefix and index checks
        // below rely on the ellipsis being there.
        ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        const QString kept = shown.chopped(1);
        ASSERT_TRUE(text.startsWith(kept)) << shown.toStdString();
        // The character just after the kept prefix must be a space; a cut like "Weekly plan…"
        // fails here.
        EXPECT_EQ(text.at(kept.size()), u' ') << "cut inside a word: " << shown.toStdString();
        // No further word would have fitted.
        const qsizetype next = text.indexOf(u' ', kept.size() + 1);
        // When the kept text already ends before the last word, indexOf finds no further space and
        // returns -1, so there is no longer prefix to compare.
        if (next > 0) {
            EXPECT_GT(metrics.horizontalAdvance(text.left(next) + QChar(0x2026)), width)
                << shown.toStdString();
        }
    }
    // At exactly the full width nothing is cut and no ellipsis is added.
    EXPECT_EQ(elidedAtWord(text, metrics, whole), text);
}

// Translucent colours show blended with the white behind them, so every case is compared with
// composited(colour, white), not with the raw colour.
TEST(Style, LabelColourHoldsInsideButtonsAndOutside) {
    const QColor background(Qt::white);
    const struct {
        const char* name;
        QColor colour;
        bool inButton;
    } cases[] = {
        {"accent in a button", rgba(0.16, 0.20, 0.52), true},
        {"translucent secondary in a button", rgba(0.12, 0.12, 0.22, 0.5), true},
        {"red in a button", rgba(1, 0.23, 0.19), true},
        {"accent on a plain widget", rgba(0.16, 0.20, 0.52), false},
        {"translucent secondary on a plain widget", rgba(0.12, 0.12, 0.22, 0.5), false},
    };
    for (const auto& c : cases) {
        QWidget window;
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, background);
        window.setPalette(palette);
        auto* layout = new QHBoxLayout(&window);
        QWidget* holder = &window;
        // In a button, the label joins a layout owned by PlainButton; otherwise it sits directly
        // in the window's layout.
        if (c.inButton) {
            holder = new PlainButton(&window);
            layout->addWidget(holder);
            layout = new QHBoxLayout(holder);
        }
        auto* label = new QLabel(QStringLiteral("Edit profile details"), holder);
        // Large bold text gives enough ink pixels for inkColour to find a dominant colour.
        label->setFont(styleFont(FontWeight::Bold, 18));
        setLabelColor(label, c.colour);
        layout->addWidget(label);
        window.resize(260, 60);
        window.show();
        const QImage image = window.grab().toImage();
        const QColor ink =
            inkColour(image, background, QRect(label->mapTo(&window, QPoint()), label->size()));
        EXPECT_TRUE(sameColour(ink, composited(c.colour, background)))
            << c.name << ": drawn in " << ink.name().toStdString() << ", asked for "
            << composited(c.colour, background).name().toStdString();
    }
}

}  // namespace
}  // namespace pralo
