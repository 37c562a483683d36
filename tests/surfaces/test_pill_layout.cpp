#include <gtest/gtest.h>

#include <QFontInfo>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QStringList>
#include <QTemporaryDir>

#include "surfaces/pill_content_view.h"
#include "surfaces/pill_layout.h"
#include "surfaces/style.h"
#include "surfaces/symbols.h"

namespace pralo {
namespace {

// Widths per character: badge 10, display 20, cancel 5, so every x is easy to
// follow by hand.
double fakeMeasure(PillFont font, const QString& text) {
    const double perChar = font == PillFont::Badge ? 10 : font == PillFont::Display ? 20 : 5;
    return perChar * text.size();
}

// "S@32.5" separator, "B(AI)@32.5" badge, "M(0.00s)@…" main text (with "/badge"
// when drawn in the badge font), "D@…" divider, "C(tap to stop)@…".
QString describe(const std::vector<PillElement>& elements) {
    QStringList out;
    for (const PillElement& e : elements) {
        const QString x = QString::number(e.x);
        switch (e.kind) {
            case PillElement::Kind::Separator:
                out << QStringLiteral("S@") + x;
                break;
            case PillElement::Kind::Badge:
                out << QStringLiteral("B(%1)@%2").arg(e.text, x);
                break;
            case PillElement::Kind::MainText:
                out << QStringLiteral("M(%1)%2@%3")
                           .arg(e.text,
                                e.font == PillFont::Badge ? QStringLiteral("/badge") : QString(),
                                x);
                break;
            case PillElement::Kind::Divider:
                out << QStringLiteral("D@") + x;
                break;
            case PillElement::Kind::CancelText:
                out << QStringLiteral("C(%1)@%2").arg(e.text, x);
                break;
            case PillElement::Kind::Button:
                out << QStringLiteral("Button(%1)@%2").arg(e.text, x);
                break;
        }
    }
    return out.join(u' ');
}

struct LayoutCase {
    const char* name;
    PillLayoutInput input;
    const char* expected;
};

PillLayoutInput base() {
    PillLayoutInput in;
    in.displayText = QStringLiteral("0.00s");
    return in;
}

std::vector<LayoutCase> layoutCases() {
    std::vector<LayoutCase> cases;
    cases.push_back({"plain counter", base(), "M(0.00s)@32.5"});
    {
        auto in = base();
        in.appLabel = QStringLiteral("Slack");
        cases.push_back({"app badge", in, "B(Slack)@32.5 S@88.5 M(0.00s)@94.5"});
    }
    {
        auto in = base();
        in.isReplacing = true;
        cases.push_back({"replace without app gets a leading dot", in,
                         "S@32.5 B(Replace)@38.5 S@114.5 M(0.00s)@120.5"});
        in.appLabel = QStringLiteral("Slack");
        cases.push_back({"app then replace", in,
                         "B(Slack)@32.5 S@88.5 B(Replace)@94.5 S@170.5 M(0.00s)@176.5"});
    }
    {
        auto in = base();
        in.isOffline = true;
        in.langCode = QStringLiteral("de");
        cases.push_back({"offline and language: no extra dot before the language", in,
                         "S@32.5 B(Offline Mode)@38.5 S@164.5 B(DE)@170.5 S@196.5 "
                         "M(0.00s)@202.5"});
    }
    {
        auto in = base();
        in.langCode = QStringLiteral("de");
        cases.push_back({"language alone", in, "S@32.5 B(DE)@38.5 S@64.5 M(0.00s)@70.5"});
    }
    {
        auto in = base();
        in.isCommandMode = true;
        cases.push_back({"AI badge", in, "B(AI)@32.5 S@58.5 M(0.00s)@64.5"});
        in.isReplacing = true;
        cases.push_back({"AI then replace: two dots in a row", in,
                         "B(AI)@32.5 S@58.5 S@64.5 B(Replace)@70.5 S@146.5 M(0.00s)@152.5"});
    }
    {
        auto in = base();
        in.displayText = QStringLiteral("Warming up");
        in.useCompactDisplayFont = true;
        cases.push_back({"compact main text", in, "M(Warming up)/badge@32.5"});
    }
    {
        auto in = base();
        in.showCancel = true;
        cases.push_back(
            {"cancel hint after the main text", in, "M(0.00s)@32.5 D@140.5 C(tap to stop)@148.5"});
        in.useCompactDisplayFont = true;
        in.displayText = QStringLiteral("Warming up");
        cases.push_back({"cancel hint measures the compact text in its own font", in,
                         "M(Warming up)/badge@32.5 D@140.5 C(tap to stop)@148.5"});
        // An action of the pill's own is a button, no hint behind a divider.
        in.cancelText = QStringLiteral("Allow Pasting");
        in.cancelIsButton = true;
        cases.push_back({"an action is a button after the text", in,
                         "M(Warming up)/badge@32.5 Button(Allow Pasting)@142.5"});
    }
    {
        auto in = base();
        in.appLabel = QStringLiteral("Meeting");
        in.displayText = QStringLiteral("0:00");
        cases.push_back({"meeting", in, "B(Meeting)@32.5 S@108.5 M(0:00)@114.5"});
    }
    return cases;
}

TEST(PillLayout, PlacesBadgesSeparatorsAndTexts) {
    for (const LayoutCase& c : layoutCases()) {
        EXPECT_EQ(describe(layoutPill(c.input, fakeMeasure)).toStdString(), c.expected) << c.name;
    }
}

TEST(PillLayout, BadgeColoursAndTextColour) {
    PillLayoutInput in = base();
    in.isCommandMode = true;
    in.appLabel = QStringLiteral("Slack");
    in.isReplacing = true;
    in.isOffline = true;
    in.langCode = QStringLiteral("fr");
    in.displayTextColor = pillDimTextColor();
    in.showCancel = true;
    const auto elements = layoutPill(in, fakeMeasure);
    std::vector<QColor> badgeColours;
    for (const auto& e : elements) {
        switch (e.kind) {
            case PillElement::Kind::Badge:
                badgeColours.push_back(e.color);
                break;
            case PillElement::Kind::Separator:
                EXPECT_EQ(e.color, rgba(1, 1, 1, 0.25));
                break;
            case PillElement::Kind::MainText:
                EXPECT_EQ(e.color, pillDimTextColor());
                break;
            case PillElement::Kind::Divider:
                EXPECT_EQ(e.color, rgba(1, 1, 1, 0.1));
                break;
            case PillElement::Kind::CancelText:
                EXPECT_EQ(e.color, pillLabelColor());
                break;
            case PillElement::Kind::Button:
                ADD_FAILURE() << "no action on this pill";
                break;
        }
    }
    const std::vector<QColor> expected = {rgba(0.58, 0.40, 1, 0.9), rgba(1, 1, 1, 0.5),
                                          rgba(1, 0.72, 0.28, 0.8), rgba(0.65, 0.82, 1.0, 0.6),
                                          rgba(1, 1, 1, 0.4)};
    EXPECT_EQ(badgeColours, expected);
}

TEST(PillContentView, StartsAsRedCounterWithItsFonts) {
    PillContentView view;
    EXPECT_EQ(view.dotColor, pillRed());
    EXPECT_EQ(view.glowColor, pillRedGlow());
    EXPECT_EQ(view.displayText, QStringLiteral("0.00s"));
    EXPECT_EQ(view.displayTextColor, pillTextColor());
    EXPECT_DOUBLE_EQ(view.dotPulse, 1.0);
    EXPECT_DOUBLE_EQ(view.pulseDir, -1.0);
    EXPECT_EQ(view.textFont().pixelSize(), 14);
    EXPECT_EQ(view.textFont().weight(), QFont::Medium);
    EXPECT_EQ(view.appFont().pixelSize(), 11);
    EXPECT_EQ(view.appFont().weight(), QFont::DemiBold);
    EXPECT_EQ(view.cancelFont().pixelSize(), 10);
    EXPECT_EQ(view.cancelFont().weight(), QFont::Normal);
    EXPECT_EQ(view.textFont().family(), QStringLiteral("Lato"));
    const auto elements = view.layout();
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].x, 32.5);
    EXPECT_EQ(elements[0].font, PillFont::Display);
}

TEST(PillContentView, PulseBreathesEveryFortySteps) {
    PillContentView view;
    view.pulseStep();
    EXPECT_DOUBLE_EQ(view.dotPulse, 1.0) << "no pulse while not pulsing";

    view.isPulsing = true;
    view.pulseStep();
    EXPECT_NEAR(view.dotPulse, 0.965, 1e-9);
    int turnedUp = 0;
    int turnedDown = 0;
    double previousDir = view.pulseDir;
    for (int step = 2; step <= 40; ++step) {
        view.pulseStep();
        if (view.pulseDir != previousDir) {
            (view.pulseDir > 0 ? turnedUp : turnedDown) = step;
            previousDir = view.pulseDir;
        }
    }
    EXPECT_EQ(turnedUp, 20);
    EXPECT_EQ(turnedDown, 40);
    EXPECT_NEAR(view.dotPulse, 1.0, 1e-9);
}

}  // namespace
}  // namespace pralo

namespace pralo {
namespace {

TEST(Style, FontsAreLatoAtPixelSizesAndIconsResolve) {
    for (FontWeight weight :
         {FontWeight::Regular, FontWeight::Medium, FontWeight::DemiBold, FontWeight::Bold}) {
        EXPECT_TRUE(hasStyleFont(weight));
        const QFont font = styleFont(weight, 13);
        EXPECT_EQ(font.family(), QStringLiteral("Lato"));
        EXPECT_EQ(font.pixelSize(), 13);
        // The face actually used has that weight (Lato Medium, Lato Semibold, …).
        const QFontInfo info(font);
        EXPECT_EQ(info.family(), QStringLiteral("Lato"));
        EXPECT_EQ(info.weight(), font.weight()) << info.styleName().toStdString();
        EXPECT_EQ(info.pixelSize(), 13);
    }
    for (const QString& symbol : knownSymbols()) {
        const QPixmap pixmap = symbolPixmap(symbol, Qt::white, 16);
        ASSERT_FALSE(pixmap.isNull()) << symbol.toStdString();
        EXPECT_EQ(pixmap.size(), QSize(16, 16)) << symbol.toStdString();
        // The glyph is drawn in the colour asked for, nothing else (thin
        // strokes of our drawings cover no pixel whole: mostly inked is enough).
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        int inked = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() >= 128) {
                    ++inked;
                    EXPECT_EQ(c.rgb(), QColor(Qt::white).rgb()) << symbol.toStdString();
                }
            }
        }
        EXPECT_GT(inked, 0) << symbol.toStdString();
    }
    EXPECT_TRUE(symbolPixmap(QStringLiteral("no.such.symbol"), Qt::white, 16).isNull());
}

// A desktop whose theme lacks a symbol still shows our drawing of it.
TEST(Style, SymbolsTheThemeLacksAreDrawnByUs) {
    themeIcon(QString());  // the usual theme set-up first, so it is not redone below
    const QString theme = QIcon::themeName();
    const QString fallback = QIcon::fallbackThemeName();
    const QStringList paths = QIcon::themeSearchPaths();
    QTemporaryDir empty;
    QIcon::setThemeSearchPaths({empty.path()});
    QIcon::setThemeName(QStringLiteral("no-such-theme"));
    QIcon::setFallbackThemeName(QStringLiteral("no-such-theme"));
    ASSERT_TRUE(themeIcon(QStringLiteral("audio-input-microphone-symbolic")).isNull());
    // A size no other test draws at: nothing comes from the pixmap cache.
    const QImage glyph = symbolPixmap(QStringLiteral("mic.fill"), Qt::black, 23).toImage();
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(theme);
    QIcon::setFallbackThemeName(fallback);
    ASSERT_FALSE(glyph.isNull());
    int inked = 0;
    for (int y = 0; y < glyph.height(); ++y)
        for (int x = 0; x < glyph.width(); ++x) inked += qAlpha(glyph.pixel(x, y)) > 128 ? 1 : 0;
    EXPECT_GT(inked, 23 * 23 / 10) << "the microphone drawing";
}

}  // namespace
}  // namespace pralo
