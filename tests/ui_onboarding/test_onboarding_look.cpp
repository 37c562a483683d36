// The shared controls of the onboarding: their geometry, looks and animations.
#include <QGridLayout>
#include <QLabel>

#include "surfaces/symbols.h"
#include "ui/onboarding/onboarding_look.h"
#include "ui_onboarding/onboarding_test_kit.h"

using namespace pralo;
using namespace pralo::test;

namespace {
// A piece of onboarding page to put a control on for its screenshot.
std::unique_ptr<QWidget> page(QSize size) {
    // The page background is filled with the onboarding background colour, so pixel checks can
    // compare uncovered areas against OnboardingPalette::bg().
    auto widget = std::make_unique<QWidget>();
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, OnboardingPalette::bg());
    widget->setPalette(palette);
    widget->resize(size);
    return widget;
}
}  // namespace

TEST(OnboardingLook, KeyCapLayersAroundItsFrame) {
    // The practice step's key: 200 x 84.
    auto panel = page(QSize(280, 160));
    // The panel is the parent and owns the key, which is why it is created with new and never
    // deleted here.
    KeyCapView& key = *new KeyCapView(QStringLiteral("L Ctrl"), 200, 84, 18, panel.get());
    // The key is centred on the panel: (280 − 200) / 2 = 40 and (160 − 84) / 2 = 38.
    key.move((280 - key.width()) / 2, (160 - key.height()) / 2);
    panel->show();
    // The widget is the key's frame: the layout gives it no more room.
    EXPECT_EQ(key.size(), QSize(200, 84));
    EXPECT_EQ(key.sizeHint(), QSize(200, 84));
    EXPECT_EQ(key.frameRect(), QRectF(key.rect()));
    const QPointF centre = key.frameRect().center();
    // The check matches the width and height, horizontal centring on the frame, and a vertical
    // offset dy from the frame's centre.
    const auto check = [&](const QRectF& rect, double w, double h, double dy, const char* what) {
        EXPECT_NEAR(rect.width(), w, 0.01) << what;
        EXPECT_NEAR(rect.height(), h, 0.01) << what;
        EXPECT_NEAR(rect.center().x(), centre.x(), 0.01) << what;
        EXPECT_NEAR(rect.center().y(), centre.y() + dy, 0.01) << what;
    };
    EXPECT_EQ(key.shownText(), QStringLiteral("L Ctrl"));
    // Released, the face is 6 px narrower and 8 px shorter than the frame and sits 1 px low. The
    // rim sits 1.5 px high, so it shows above the face.
    check(key.faceRect(), 194, 76, 1, "released face");
    check(key.rimRect(), 196, 81, -1.5, "rim");

    key.setPressed(true);
    finishAnimations(&key);
    EXPECT_EQ(key.shownText(), QStringLiteral("recording"));
    // Pressing grows the face to 78 px. The ring is the frame plus 4 px on each side, and at pulse
    // 1.0 the glow adds 8.
    check(key.faceRect(), 194, 78, 1, "pressed face");
    check(key.ringRect(), 208, 92, 0, "ring");
    key.setPulseScale(1.0);
    check(key.glowRect(), 216, 100, 0, "glow");
    // The glow is widened to its breathing peak for the screenshot.
    key.setPulseScale(1.08);
    // The glow and the ring draw beyond the frame, unclipped: red-tinted page
    // above, below and beside the key, where the widget itself is not.
    const QImage pressed = screenshot(panel.get(), QStringLiteral("keycap_pressed"));
    const QRect frame = key.geometry();
    const QColor bg = OnboardingPalette::bg();
    for (const QPoint& outside : {QPoint(frame.center().x(), frame.top() - 6),
                                  QPoint(frame.center().x(), frame.bottom() + 6),
                                  QPoint(frame.left() - 6, frame.center().y()),
                                  QPoint(frame.right() + 6, frame.center().y())}) {
        const QColor c = pixelAt(pressed, outside.x(), outside.y());
        // Red tint drops the green channel, so a drop above 15 at 6 px outside the frame shows the
        // glow there.
        EXPECT_GT(bg.green() - c.green(), 15) << "glow at " << outside.x() << "," << outside.y();
    }
    EXPECT_TRUE(near(pixelAt(pressed, frame.center().x(), frame.top() - 20), bg))
        << "nothing beyond the glow";

    // Released within the press animation: the released look, no breathing.
    key.setPressed(false);
    key.setPressed(true);
    key.setPressed(false);
    finishAnimations(&key);
    EXPECT_EQ(key.pulseScale(), 1.0);
    EXPECT_EQ(key.pressProgress(), 0.0);
    // An animation with a negative loopCount repeats forever; a running one is the breathing.
    for (QAbstractAnimation* animation : key.findChildren<QAbstractAnimation*>()) {
        EXPECT_FALSE(animation->state() == QAbstractAnimation::Running &&
                     animation->loopCount() < 0)
            << "the glow stops breathing";
    }
    const QImage released = screenshot(panel.get(), QStringLiteral("keycap_released"));
    EXPECT_TRUE(near(pixelAt(released, frame.center().x(), frame.top() - 6), bg))
        << "no glow once released";
}

// A picture laid over a widget to fade it out keeps what the widget leaves
// transparent transparent: no band of another colour flashes behind a label.
TEST(OnboardingLook, AFadingPictureIsTransparentWhereItsWidgetIs) {
    auto panel = page(QSize(300, 80));
    QLabel* label = makeOnboardingLabel(QStringLiteral("nice!"), FontWeight::DemiBold, 14,
                                        OnboardingPalette::success(), panel.get());
    label->setGeometry(20, 20, 260, 40);
    panel->show();
    // The fade adds a sibling QLabel holding a pixmap of the label. It is found as the only other
    // child QLabel whose pixmap is not null.
    fadeOutPictureOf(label, Transition::easeInOut(200));
    QLabel* picture = nullptr;
    for (QLabel* each : panel->findChildren<QLabel*>()) {
        if (each != label && !each->pixmap().isNull()) picture = each;
    }
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->geometry(), label->geometry());
    const QImage image = picture->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) opaque += qAlpha(image.pixel(x, y)) == 255;
    }
    EXPECT_GT(opaque, 0) << "the text is in the picture";
    // Inset corners of the pixmap, where the label draws nothing, must have zero alpha.
    EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0) << "nothing where the label draws nothing";
    EXPECT_EQ(qAlpha(image.pixel(image.width() - 2, image.height() - 2)), 0);
    // Mid-fade, the page shows through around the text.
    const QImage midFade = panel->grab().toImage();
    // Grabbed before the fade ends, (22, 22) is 2 px inside the picture's corner and must match
    // the page within 1.
    EXPECT_TRUE(near(pixelAt(midFade, 22, 22), OnboardingPalette::bg(), 1));
}

TEST(OnboardingLook, KeyCapBreathesWhileHeld) {
    KeyCapView key(QStringLiteral("control"), 150, 46, 14);
    key.show();
    key.setPressed(true);
    const auto breathing = [&key] {
        for (QAbstractAnimation* a : key.findChildren<QAbstractAnimation*>()) {
            if (a->loopCount() < 0 && a->state() == QAbstractAnimation::Running) return a;
        }
        return static_cast<QAbstractAnimation*>(nullptr);
    };
    QAbstractAnimation* breath = breathing();
    ASSERT_NE(breath, nullptr);
    // One loop is 1600 ms, 800 ms rising to 1.08 and 800 ms back.
    EXPECT_EQ(breath->duration(), 1600) << "0.8 s each way";
    breath->setCurrentTime(800);
    EXPECT_NEAR(key.pulseScale(), 1.08, 1e-6);
    // At 2000 ms the animation is 400 ms into its second loop, half-way up the rise. The scale is
    // then the mid-value 1.04, showing a symmetric easing.
    breath->setCurrentTime(1600 + 400);
    EXPECT_NEAR(key.pulseScale(), 1.04, 1e-6) << "eased: half-way at half time";
    // Release stops the breathing and restores scale 1.0 at once, without waiting for animations.
    key.setPressed(false);
    EXPECT_EQ(breathing(), nullptr);
    EXPECT_EQ(key.pulseScale(), 1.0);
}

TEST(OnboardingLook, ProgressBarTrackAndFill) {
    ProgressBarView bar;
    bar.resize(560, 3);
    bar.show();
    bar.setProgress(0, false);
    QImage image = bar.grab().toImage();
    // Tolerance 20 lets a faint track pass, but not the accent fill.
    EXPECT_FALSE(near(pixelAt(image, 5, 1), OnboardingPalette::accent(), 20)) << "track only";

    bar.setProgress(0.25, false);
    // Without the second argument the change animates, so the shown value is still the old one.
    bar.setProgress(0.375);  // glides
    EXPECT_DOUBLE_EQ(bar.shownProgress(), 0.25);
    finishAnimations(&bar);
    EXPECT_DOUBLE_EQ(bar.shownProgress(), 0.375);
    image = bar.grab().toImage();
    // The fill at 0.375 × 560 = 210 px covers x = 205 and stops short of x = 215.
    EXPECT_TRUE(near(pixelAt(image, 205, 1), OnboardingPalette::accent()));
    EXPECT_FALSE(near(pixelAt(image, 215, 1), OnboardingPalette::accent(), 20));

    bar.setProgress(1.0, false);
    image = bar.grab().toImage();
    EXPECT_TRUE(near(pixelAt(image, 559, 1), OnboardingPalette::accent()));
}

TEST(OnboardingLook, PillButtonDimmedAndSwitchedLooks) {
    QWidget panel;
    panel.setAutoFillBackground(true);
    QPalette palette = panel.palette();
    palette.setColor(QPalette::Window, Qt::white);
    panel.setPalette(palette);
    // The button starts unaccented; the sample at (40, 36) lies inside it, since it sits at (10,
    // 10).
    auto* button = new PillButton(QStringLiteral("Continue"), false, &panel);
    button->move(10, 10);
    panel.resize(270, 72);
    panel.show();
    const QColor quiet = pixelAt(panel.grab().toImage(), 40, 36);
    button->setAccent(true);
    EXPECT_TRUE(near(pixelAt(panel.grab().toImage(), 40, 36), OnboardingPalette::accent()));
    button->setDrawOpacity(0.4);
    const QColor dimmed = pixelAt(panel.grab().toImage(), 40, 36);
    // Drawn at 40 % on the white panel, white shows through, so red rises by more than 60 above
    // the accent's red.
    EXPECT_GT(dimmed.red(), OnboardingPalette::accent().red() + 60) << "drawn at 40 %";
    EXPECT_NE(quiet, dimmed);
    screenshot(&panel, QStringLiteral("pill_button_dimmed"));
}

TEST(OnboardingLook, BadgesAndEverySymbol) {
    auto sheetPage = page(QSize(100, 100));
    QWidget& sheet = *sheetPage;
    auto* grid = new QGridLayout(&sheet);
    const QStringList names = knownSymbols();
    int i = 0;
    for (const QString& name : names) {
        auto* cell = new QWidget(&sheet);
        auto* column = new QVBoxLayout(cell);
        column->addWidget(new SymbolView(name, 24, OnboardingPalette::accent(), cell), 0,
                          Qt::AlignHCenter);
        auto* label = new QLabel(name, cell);
        label->setFont(onboardingFont(FontWeight::Regular, 9));
        label->setAlignment(Qt::AlignHCenter);
        column->addWidget(label);
        // The symbols fill an 8-column grid row by row: index i goes to row i / 8 and column i %
        // 8.
        grid->addWidget(cell, i / 8, i % 8);
        ++i;
    }
    const QColor colors[] = {OnboardingPalette::blue(), OnboardingPalette::orange(),
                             OnboardingPalette::purple(), OnboardingPalette::teal(),
                             OnboardingPalette::green(), OnboardingPalette::success()};
    int c = 0;
    for (const char* symbol : {"mic.fill", "hand.raised.fill", "briefcase.fill", "globe",
                                  "star.fill", "checkmark.circle"}) {
        // The badges continue the same index after the symbols, taking colours in step with the
        // symbol list.
        grid->addWidget(new IconBadge(QString::fromLatin1(symbol), colors[c], 40, &sheet), i / 8, i % 8,
                        Qt::AlignCenter);
        ++i;
        ++c;
    }
    sheet.show();
    screenshot(&sheet, QStringLiteral("symbols"));

    IconBadge badge(QStringLiteral("mic.fill"), OnboardingPalette::orange(), 40);
    badge.show();
    const QImage image = badge.grab().toImage();
    // (4, 20) is near the left edge of the 40 px disc; (20, 15) is on the symbol near the centre.
    EXPECT_TRUE(near(pixelAt(image, 4, 20), OnboardingPalette::orange(), 30)) << "the disc";
    EXPECT_TRUE(near(pixelAt(image, 20, 15), Qt::white, 30)) << "the white symbol";
    // An unknown symbol name yields a null pixmap.
    EXPECT_TRUE(symbolPixmap(QStringLiteral("no.such.symbol"), Qt::black, 16).isNull());
}
