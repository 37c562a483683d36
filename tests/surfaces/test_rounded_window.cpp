/*
 * Tests RoundedWindowShape against a fake CompositorWatch that the test switches on and off. The
 * fake installs itself as the shared watch for its lifetime and calls every registered observer on
 * each change. The first test checks that the window mask is a rounded outline only while
 * compositing is off, follows resizes, and is cleared when compositing starts. The second checks
 * that a shape outlives its watch, and that with no watch nothing is masked.
 */
#include <gtest/gtest.h>

#include <map>

#include <QWidget>

#include "platform/compositor_watch.h"
#include "surfaces/rounded_window.h"

namespace pralo {
namespace {

// A compositing manager that tests start and stop by hand.
class FakeCompositorWatch : public CompositorWatch {
public:
    FakeCompositorWatch() { CompositorWatch::setShared(this); }
    ~FakeCompositorWatch() override { CompositorWatch::setShared(nullptr); }

    bool isCompositing() const override { return compositing; }
    ObserverId addObserver(std::function<void()> changed) override {
        observers[next] = std::move(changed);
        return next++;
    }
    void removeObserver(ObserverId id) override { observers.erase(id); }
    void set(bool on) {
        compositing = on;
        // Observers are called from a copy, so one that adds or removes an observer during its
        // call does not disturb the loop.
        const auto current = observers;
        for (const auto& [id, observer] : current) observer();
    }

    // Compositing starts off, so shapes made while the fake lives begin masked.
    bool compositing = false;
    std::map<ObserverId, std::function<void()>> observers;
    ObserverId next = 1;
};

TEST(RoundedWindow, CutToItsOutlineOnlyWhileNothingComposites) {
    FakeCompositorWatch compositor;
    QWidget window;
    window.resize(120, 34);
    // A radius of 17 on a 34-high window gives fully round ends.
    auto* shape = new RoundedWindowShape(&window, RoundedWindowShape::roundedRect(17));
    QWidget child(&window);

    EXPECT_TRUE(shape->isMasked());
    EXPECT_TRUE(RoundedWindowShape::cutsWindowOf(&child)) << "painters inside know";
    const QRegion mask = window.mask();
    EXPECT_EQ(mask.boundingRect(), QRect(0, 0, 120, 34));
    // (1,1) lies outside the corner arc of radius 17, while (17,1) is where the straight top edge
    // begins.
    EXPECT_FALSE(mask.contains(QPoint(1, 1))) << "the corner is cut";
    EXPECT_TRUE(mask.contains(QPoint(60, 17)));
    EXPECT_TRUE(mask.contains(QPoint(17, 1))) << "the straight edge is kept";

    window.show();
    // The mask follows the resize, so the new right-hand corner is cut too.
    window.resize(180, 34);  // the pill widens
    EXPECT_EQ(window.mask().boundingRect(), QRect(0, 0, 180, 34));
    EXPECT_FALSE(window.mask().contains(QPoint(179, 0)));

    // Once compositing starts, the mask is cleared and stays empty even across a resize. Switching
    // compositing off restores the outline at the current width.
    compositor.set(true);
    EXPECT_FALSE(shape->isMasked());
    EXPECT_TRUE(window.mask().isEmpty()) << "translucent, with antialiased edges";
    EXPECT_FALSE(RoundedWindowShape::cutsWindowOf(&child));
    window.resize(200, 34);
    EXPECT_TRUE(window.mask().isEmpty());

    compositor.set(false);
    EXPECT_EQ(window.mask().boundingRect(), QRect(0, 0, 200, 34));
}

TEST(RoundedWindow, ShapesOutliveTheirWatchAndWithoutOneNothingIsCut) {
    QWidget window;
    window.resize(100, 100);
    {
        FakeCompositorWatch compositor;
        new RoundedWindowShape(&window, RoundedWindowShape::roundedRect(16));
        EXPECT_FALSE(window.mask().isEmpty());
    }
    // No watch (a Wayland desktop composites): nothing is cut.
    EXPECT_TRUE(RoundedWindowShape::desktopComposites());
    // With the fake destroyed, no shared watch remains and desktopComposites reports true, so a
    // shape made now is never masked.
    QWidget later;
    later.resize(100, 100);
    auto* shape = new RoundedWindowShape(&later, RoundedWindowShape::roundedRect(16));
    EXPECT_FALSE(shape->isMasked());
    EXPECT_TRUE(later.mask().isEmpty());
}

}  // namespace
}  // namespace pralo
