/*
 * Checks the pure layout and placement functions behind the pill, the view's defaults and pulse,
 * and the style helpers. layoutPill runs with fakeMeasure instead of real fonts, and describe()
 * flattens its elements into one string, so every expected x can be worked out by hand.
 * pillPlacement and bannerArea are fed fixed screen and work-area rectangles that stand for two
 * desktops. The Style tests resolve real fonts and icons. One of them swaps in an empty icon theme
 * and restores the old one before asserting.
 */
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
    // A 5-character display text such as 0.00s measures 100 and a 5-letter badge 50, so text
    // placed at 32.5 ends at 132.5.
    const double perChar = font == PillFont::Badge ? 10 : font == PillFont::Display ? 20 : 5;
    return perChar * text.size();
}

// "S@32.5" separator, "B(AI)@32.5" badge, "M(0.00s)@…" main text (with "/badge"
// when drawn in the badge font), "D@…" divider, "C(tap to stop)@…".
QString describe(const std::vector<PillElement>& elements) {
    // Each element becomes a short tag, and the tags are joined by single spaces. QString::number
    // prints 32.5 as 32.5 and whole numbers without a decimal point.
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
                // Main text gets the /badge suffix only when layoutPill chose the Badge font for
                // it, which is how the compact-font cases are told apart.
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

// Every case starts from a counter showing 0.00s, with all flags off and no labels.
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
        // Content starts at 32.5, and each badge, separator and text is placed 6 after the
        // previous one ends; separators add no width. Slack is 5 × 10 = 50 wide and ends at 82.5,
        // so the separator sits at 88.5 and the text at 94.5.
        cases.push_back({"app badge", in, "B(Slack)@32.5 S@88.5 M(0.00s)@94.5"});
    }
    {
        auto in = base();
        in.isReplacing = true;
        // Replace with nothing before it still gets a leading separator. Replace is 7 × 10 = 70
        // wide, so 38.5 + 70 + 6 puts the next separator at 114.5.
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
        // Offline Mode is 12 characters, 120 wide: 38.5 + 120 + 6 = 164.5 for the separator. DE
        // then follows at 170.5 with no leading separator of its own.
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
        // The AI badge's own separator sits at 58.5 and Replace's leading one at 64.5, 6 apart,
        // with nothing between them.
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
        // The divider and hint use a gap of 8 instead of 6. Text 0.00s is 100 wide and ends at
        // 132.5, so the divider is at 140.5 and the hint at 148.5.
        cases.push_back(
            {"cancel hint after the main text", in, "M(0.00s)@32.5 D@140.5 C(tap to stop)@148.5"});
        in.useCompactDisplayFont = true;
        in.displayText = QStringLiteral("Warming up");
        // Warming up is 10 characters, 100 wide in the Badge font, so the divider lands at 140.5
        // again. Measured in the Display font it would be 200.
        cases.push_back({"cancel hint measures the compact text in its own font", in,
                         "M(Warming up)/badge@32.5 D@140.5 C(tap to stop)@148.5"});
        // An action of the pill's own is a button, no hint behind a divider.
        in.cancelText = QStringLiteral("Allow Pasting");
        in.cancelIsButton = true;
        // With cancelIsButton set, a single Button carrying cancelText replaces both divider and
        // hint. It sits 10 after the text: 132.5 + 10 = 142.5.
        cases.push_back({"an action is a button after the text", in,
                         "M(Warming up)/badge@32.5 Button(Allow Pasting)@142.5"});
    }
    {
        auto in = base();
        in.appLabel = QStringLiteral("Meeting");
        in.displayText = QStringLiteral("0:00");
        // Meeting is 7 × 10 = 70 wide and ends at 102.5, so the separator is at 108.5.
        cases.push_back({"meeting", in, "B(Meeting)@32.5 S@108.5 M(0:00)@114.5"});
    }
    return cases;
}

TEST(PillLayout, PlacesBadgesSeparatorsAndTexts) {
    for (const LayoutCase& c : layoutCases()) {
        EXPECT_EQ(describe(layoutPill(c.input, fakeMeasure)).toStdString(), c.expected) << c.name;
    }
}

// All five badges and the cancel hint are turned on. Every non-badge element must carry its fixed
// colour, and the five badge colours are compared as one list, in the order layoutPill returns
// them.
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
                // cancelIsButton is not set here, so any Button element is a failure.
                ADD_FAILURE() << "no action on this pill";
                break;
        }
    }
    const std::vector<QColor> expected = {rgba(0.58, 0.40, 1, 0.9), rgba(1, 1, 1, 0.5),
                                          rgba(1, 0.72, 0.28, 0.8), rgba(0.65, 0.82, 1.0, 0.6),
                                          rgba(1, 1, 1, 0.4)};
    EXPECT_EQ(badgeColours, expected);
}

// A 1280 x 800 screen as GNOME leaves it (its top bar 32 high) and as KDE
// Plasma does (its panel 44 high at the bottom), and a pill 200 x 34.
const QRect kScreen(0, 0, 1280, 800);
const QRect kBelowTopBar(0, 32, 1280, 768);
const QRect kAbovePanel(0, 0, 1280, 756);
const QSize kPill(200, 34);
// 540 is the left edge of the 200-wide pill centred on the 1280-wide screen.
const int kCentred = (1280 - 200) / 2;
// 507 and 380 are banner widths that bannerArea keeps unchanged at 96 dpi, as its cases below
// show.
const NotificationBanners kGnome{BannerPlace::TopCentre, 507};
const NotificationBanners kPlasma{BannerPlace::NearTray, 380};

// The pill stands at the top centre, as ever, unless that lies over the
// desktop's banners or the title bar of the window in use; then at the
// bottom, else just above or below the title bar; a banner is never covered
// where the screen has any room clear of it.
TEST(PillPlacement, TheTopCentreUnlessBannersOrTheTitleBarLieThere) {
    struct Case {
        const char* name;
        QRect screen;
        QRect workArea;
        std::optional<NotificationBanners> banners;
        std::optional<QRect> titleBar;
        QSize size;
        QPoint expected;
    };
    // The expected points keep 48 from the screen's top or bottom edge, or 8 from a work-area edge
    // or title bar when that lies further in. With a 32-high top bar the pill stays at 48, and
    // with a 64-high panel it moves to 64 + 8 = 72. The bottom place on the 800-high screen is 800
    // - 48 - 34 = 718.
    const Case cases[] = {
        {"nothing around: the top centre",
         kScreen,
         kScreen,
         std::nullopt,
         std::nullopt,
         kPill,
         {kCentred, 48}},
        {"no notification service: no banners",
         kScreen,
         kBelowTopBar,
         NotificationBanners{BannerPlace::None, 507},
         std::nullopt,
         kPill,
         {kCentred, 48}},
        {"GNOME's banners at the top centre: the bottom",
         kScreen,
         kBelowTopBar,
         kGnome,
         std::nullopt,
         kPill,
         {kCentred, 800 - 48 - 34}},
        {"GNOME, a maximised window's title bar under the top bar: the bottom",
         kScreen,
         kBelowTopBar,
         kGnome,
         QRect(0, 32, 1280, 46),
         kPill,
         {kCentred, 800 - 48 - 34}},
        {"Plasma's banners in the corner by its tray: the top stays clear",
         kScreen,
         kAbovePanel,
         kPlasma,
         std::nullopt,
         kPill,
         {kCentred, 48}},
        {"a wide pill still clears Plasma's corner",
         kScreen,
         kAbovePanel,
         kPlasma,
         std::nullopt,
         QSize(520, 34),
         {(1280 - 520) / 2, 48}},
        {"Plasma, a window's title bar where the pill stands: above the panel",
         kScreen,
         kAbovePanel,
         kPlasma,
         QRect(300, 40, 700, 30),
         kPill,
         {kCentred, 756 - 48 - 34}},
        {"a title bar beside the pill's place is no reason to move",
         kScreen,
         kAbovePanel,
         kPlasma,
         QRect(0, 40, 500, 30),
         kPill,
         {kCentred, 48}},
        {"banners at the bottom centre and the title bar at the top: just below it",
         kScreen,
         kAbovePanel,
         NotificationBanners{BannerPlace::BottomCentre, 380},
         QRect(200, 30, 900, 46),
         kPill,
         {kCentred, 30 + 46 + 8}},
        {"GNOME's banners above and the title bar below: just above it",
         kScreen,
         kBelowTopBar,
         kGnome,
         QRect(200, 700, 900, 46),
         kPill,
         {kCentred, 700 - 8 - 34}},
        {"no place clear of both: the banners stay uncovered",
         QRect(0, 0, 400, 200),
         QRect(0, 0, 400, 200),
         NotificationBanners{BannerPlace::TopCentre, 400},
         QRect(0, 130, 400, 48),
         kPill,
         {100, 200 - 48 - 34}},
        {"no place clear of the banners: the top centre",
         QRect(0, 0, 400, 120),
         QRect(0, 0, 400, 120),
         NotificationBanners{BannerPlace::TopLeft, 400},
         std::nullopt,
         kPill,
         {100, 48}},
        {"a tall top panel: below it, not under it",
         kScreen,
         QRect(0, 64, 1280, 736),
         std::nullopt,
         std::nullopt,
         kPill,
         {kCentred, 64 + 8}},
        {"a screen away from the origin",
         QRect(1024, 200, 1600, 900),
         QRect(1024, 232, 1600, 868),
         kGnome,
         std::nullopt,
         kPill,
         {1024 + (1600 - 200) / 2, 200 + 900 - 48 - 34}},
    };
    // Banners are resolved with bannerArea from the same screen and work area before placing, so
    // each case exercises both functions together.
    for (const Case& c : cases) {
        // The banners start as nullopt and stay that way for cases without banners.
        PillSurroundings around{c.screen, c.workArea, std::nullopt, c.titleBar};
        if (c.banners) around.banners = bannerArea(*c.banners, c.screen, c.workArea);
        const QPoint placed = pillPlacement(around, c.size);
        EXPECT_EQ(placed, c.expected) << c.name << ": at " << placed.x() << "," << placed.y();
        const QRect pill(placed, c.size);
        // Wherever it is placed, the pill must lie wholly inside the work area, or inside the
        // screen when the work area is empty.
        EXPECT_TRUE((c.workArea.isEmpty() ? c.screen : c.workArea).contains(pill)) << c.name;
    }
}

// Where each desktop shows its banners: GNOME Shell at the top centre of the
// work area, 34em of its 11 pt text wide; Plasma by its tray (the corner at
// its panel's end) unless told another place; wider with larger text.
TEST(PillPlacement, BannersComeWhereEachDesktopShowsThem) {
    struct Case {
        const char* name;
        NotificationBanners banners;
        QRect workArea;
        double dpi;
        std::optional<QRect> expected;
    };
    // GNOME banners are half the work area high below its top (768 / 2 = 384) and scale in width
    // with dpi: 507 × 120 / 96 = 633.75, expected as 634. Plasma's sit in the corner at the
    // panel's end, half the work area high: y 756 - 378 with a bottom panel, y 30 and height 385
    // with a top one, x 48 at the bottom with a left one. In the last case the width is clamped to
    // 400 and the height is 300 / 2.
    const Case cases[] = {
        {"none", NotificationBanners{BannerPlace::None, 507}, kBelowTopBar, 96, std::nullopt},
        {"GNOME", kGnome, kBelowTopBar, 96, QRect((1280 - 507) / 2, 32, 507, 384)},
        {"GNOME with larger text", kGnome, kBelowTopBar, 120,
         QRect((1280 - 634) / 2, 32, 634, 384)},
        {"Plasma, its panel at the bottom", kPlasma, kAbovePanel, 96,
         QRect(1280 - 380, 756 - 378, 380, 378)},
        {"Plasma, no panel", kPlasma, kScreen, 96, QRect(1280 - 380, 400, 380, 400)},
        {"Plasma, its panel at the top", kPlasma, QRect(0, 30, 1280, 770), 96,
         QRect(1280 - 380, 30, 380, 385)},
        {"Plasma, its panel at the left", kPlasma, QRect(48, 0, 1232, 800), 96,
         QRect(48, 400, 380, 400)},
        {"Plasma told the top centre", NotificationBanners{BannerPlace::TopCentre, 380},
         kAbovePanel, 96, QRect(450, 0, 380, 378)},
        {"a daemon at the top right", NotificationBanners{BannerPlace::TopRight, 400}, kScreen, 96,
         QRect(880, 0, 400, 400)},
        {"never wider than the screen", kGnome, QRect(0, 0, 400, 300), 96, QRect(0, 0, 400, 150)},
    };
    for (const Case& c : cases) {
        // Unlike the placement test, dpi is passed explicitly, and the screen is always kScreen.
        const std::optional<QRect> area = bannerArea(c.banners, kScreen, c.workArea, c.dpi);
        // This is an ASSERT so that a missing area stops the test before *area is read.
        ASSERT_EQ(area.has_value(), c.expected.has_value()) << c.name;
        if (!area) continue;
        EXPECT_EQ(*area, *c.expected) << c.name << ": " << area->x() << "," << area->y() << " "
                                      << area->width() << "x" << area->height();
    }
}

TEST(PillContentView, StartsAsRedCounterWithItsFonts) {
    PillContentView view;
    EXPECT_EQ(view.dotColor, pillRed());
    EXPECT_EQ(view.glowColor, pillRedGlow());
    EXPECT_EQ(view.displayText, QStringLiteral("0.00s"));
    EXPECT_EQ(view.displayTextColor, pillTextColor());
    EXPECT_DOUBLE_EQ(view.dotPulse, 1.0);
    EXPECT_DOUBLE_EQ(view.pulseDir, -1.0);
    // The three fonts differ in pixel size and weight: 14 Medium for text, 11 DemiBold for the app
    // badge, 10 Normal for cancel.
    EXPECT_EQ(view.textFont().pixelSize(), 14);
    EXPECT_EQ(view.textFont().weight(), QFont::Medium);
    EXPECT_EQ(view.appFont().pixelSize(), 11);
    EXPECT_EQ(view.appFont().weight(), QFont::DemiBold);
    EXPECT_EQ(view.cancelFont().pixelSize(), 10);
    EXPECT_EQ(view.cancelFont().weight(), QFont::Normal);
    EXPECT_EQ(view.textFont().family(), QStringLiteral("Lato"));
    // A fresh view lays out only its main text, at 32.5 in the Display font.
    const auto elements = view.layout();
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].x, 32.5);
    EXPECT_EQ(elements[0].font, PillFont::Display);
}

// Each pulseStep moves dotPulse by 0.035 in pulseDir while isPulsing is set. It falls from 1.0 for
// 20 steps to 1.0 - 20 × 0.035 = 0.3, where the direction turns up, and climbs back to 1.0 by step
// 40, where it turns down again.
TEST(PillContentView, PulseBreathesEveryFortySteps) {
    PillContentView view;
    // With isPulsing off, a step leaves dotPulse at 1.0.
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
        // A change of direction records the current step number under the direction it turned to.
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

// QFontInfo reports the face Qt actually resolved, not the one requested, so a missing weight of
// Lato fails here.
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
    // Every known symbol must render at the requested 16 × 16 size. Each pixel at least half
    // opaque must be exactly the requested colour, while partly covered edge pixels are ignored.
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
    // An unknown symbol name yields a null pixmap.
    EXPECT_TRUE(symbolPixmap(QStringLiteral("no.such.symbol"), Qt::white, 16).isNull());
}

// A desktop whose theme lacks a symbol still shows our drawing of it.
TEST(Style, SymbolsTheThemeLacksAreDrawnByUs) {
    // themeIcon is called once first, so its own theme set-up happens now and cannot overwrite the
    // empty theme installed below.
    themeIcon(QString());  // the usual theme set-up first, so it is not redone below
    const QString theme = QIcon::themeName();
    const QString fallback = QIcon::fallbackThemeName();
    const QStringList paths = QIcon::themeSearchPaths();
    QTemporaryDir empty;
    // Icon lookup now points at an empty directory and a theme that does not exist, so no theme
    // can supply the microphone and the program's own drawing must be used.
    QIcon::setThemeSearchPaths({empty.path()});
    QIcon::setThemeName(QStringLiteral("no-such-theme"));
    QIcon::setFallbackThemeName(QStringLiteral("no-such-theme"));
    ASSERT_TRUE(themeIcon(QStringLiteral("audio-input-microphone-symbolic")).isNull());
    // A size no other test draws at: nothing comes from the pixmap cache.
    const QImage glyph = symbolPixmap(QStringLiteral("mic.fill"), Qt::black, 23).toImage();
    // The original theme settings are restored before any ASSERT that could end the test early, so
    // a failure cannot leave later tests without icons.
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(theme);
    QIcon::setFallbackThemeName(fallback);
    ASSERT_FALSE(glyph.isNull());
    int inked = 0;
    for (int y = 0; y < glyph.height(); ++y)
        for (int x = 0; x < glyph.width(); ++x) inked += qAlpha(glyph.pixel(x, y)) > 128 ? 1 : 0;
    // More than a tenth of the pixels must be over half opaque: 23 × 23 / 10 = 52 in integer
    // division.
    EXPECT_GT(inked, 23 * 23 / 10) << "the microphone drawing";
}

}  // namespace
}  // namespace pralo
