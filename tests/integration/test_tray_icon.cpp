// The tray icon of the real program as a StatusNotifier panel receives it over
// D-Bus: the icon's name (which the panel looks up in its icon theme and, for
// a symbolic icon, draws in its own text colour) and the pixels it falls back
// to, through the states of a dictation.
#include <gtest/gtest.h>

#include <optional>

#include <QPainter>
#include <QProcess>
#include <QStandardPaths>

#include "accessible_tree.h"
#include "desktop_kit.h"
#include "surfaces/status_icon.h"
#include "tandril_process.h"
#include "tray_host.h"

namespace pralo {
namespace {

using namespace pralo::test;

class StatusNotifierIcon : public ::testing::Test {
protected:
    void SetUp() override {
        if (!servicesUp()) {
            if (!integrationRun()) GTEST_SKIP() << "needs scripts/services";
            FAIL() << "PRALO_INTEGRATION=1 but the desktop services are not reachable";
        }
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            << "xdotool is missing";
        tray.emplace();
        ASSERT_TRUE(tray->isUp()) << "the session bus gave no tray host name";
        ASSERT_TRUE(app.signIn());
    }

    void TearDown() override { runTool(QStringLiteral("xdotool"), {"keyup", "Control_L"}); }

    // Installs the build for the program's user, as the README says
    // (`cmake --install build/default --prefix ~/.local`). Named by its
    // component, which is everything, so that the install writes its own
    // manifest and leaves the one of the user's own install alone.
    void installForTheUser() {
        QString output;
        ASSERT_EQ(runTool(QStringLiteral(PRALO_CMAKE),
                          {QStringLiteral("--install"), QStringLiteral(PRALO_BUILD_DIR),
                           QStringLiteral("--component"), QStringLiteral("Unspecified"),
                           QStringLiteral("--prefix"), app.home() + QStringLiteral("/.local")},
                          &output),
                  0)
            << output.toStdString();
    }

    QString iconName() { return tray->itemProperty(item, QStringLiteral("IconName")).toString(); }

    // The item's images by their size.
    std::map<int, QImage> pixmapsBySize() {
        std::map<int, QImage> images;
        for (const QImage& image : tray->iconPixmaps(item)) images[image.width()] = image;
        return images;
    }

    // The images a panel would fall back to are the painted icon of the state
    // at each size a tray commonly asks for.
    void expectPaintedPixels(int state) {
        const std::map<int, QImage> images = pixmapsBySize();
        for (int size : {16, 22, 32}) {
            ASSERT_TRUE(images.count(size)) << size << " px offered";
            EXPECT_TRUE(images.at(size) ==
                        statusIcon(state, size / 18.0).convertToFormat(QImage::Format_ARGB32))
                << "state " << state << " at " << size << " px";
        }
    }

    // What a panel draws from the received pixels on a dark and a light strip.
    void saveReceived(const QString& name) {
        const std::map<int, QImage> images = pixmapsBySize();
        QImage strips(120, 80, QImage::Format_RGB32);
        QPainter painter(&strips);
        painter.fillRect(0, 0, 120, 40, QColor(0x20, 0x20, 0x20));
        painter.fillRect(0, 40, 120, 40, QColor(0xf0, 0xf0, 0xf0));
        for (int top : {0, 40}) {
            int x = 8;
            for (int size : {16, 22, 32}) {
                if (images.count(size))
                    painter.drawImage(x, top + (40 - size) / 2, images.at(size));
                x += size + 16;
            }
        }
        painter.end();
        saveShot(strips.scaled(strips.size() * 4), QStringLiteral("surfaces"), name);
    }

    std::optional<TrayHost> tray;
    TandrilProcess app;
    QString item;
};

// Installed, the program's item names the state's symbolic icon, so that a
// panel that recolours symbolic icons draws it in its own text colour, and
// offers the icon painted with its dark edge for a panel that does not find
// the name. Both follow the dictation: recording while the key is held, back
// to the resting icon when it is done.
TEST_F(StatusNotifierIcon, InstalledTheItemNamesTheStatesSymbolicIconBesideThePaintedOne) {
    installForTheUser();
    ASSERT_TRUE(app.start()) << app.log().toStdString();
    const std::optional<QString> registered = tray->waitForItem(10000);
    ASSERT_TRUE(registered.has_value()) << "no item registered";
    item = *registered;

    ASSERT_TRUE(spinUntil([&] { return iconName() == statusIconName(StatusIdle); }))
        << "IconName is \"" << iconName().toStdString() << "\"";
    expectPaintedPixels(StatusIdle);
    saveReceived(QStringLiteral("status_notifier_received_idle"));

    ASSERT_EQ(runTool(QStringLiteral("xdotool"), {"keydown", "Control_L"}), 0);
    EXPECT_TRUE(spinUntil([&] { return iconName() == statusIconName(StatusRecording); }, 8000))
        << "IconName is \"" << iconName().toStdString() << "\"\n"
        << app.log().toStdString();
    expectPaintedPixels(StatusRecording);
    saveReceived(QStringLiteral("status_notifier_received_recording"));
    spin(600);
    ASSERT_EQ(runTool(QStringLiteral("xdotool"), {"keyup", "Control_L"}), 0);
    EXPECT_TRUE(spinUntil([&] { return iconName() == statusIconName(StatusIdle); }, 20000))
        << "IconName is \"" << iconName().toStdString() << "\"\n"
        << app.log().toStdString();
    expectPaintedPixels(StatusIdle);
}

// Run from the build folder, with nothing installed, there is no name to
// offer (a panel that looked a missing name up could show nothing); the
// painted icon is all the panel gets.
TEST_F(StatusNotifierIcon, NotInstalledTheItemOffersThePaintedIconOnly) {
    ASSERT_TRUE(app.start()) << app.log().toStdString();
    const std::optional<QString> registered = tray->waitForItem(10000);
    ASSERT_TRUE(registered.has_value()) << "no item registered";
    item = *registered;
    ASSERT_TRUE(spinUntil([&] { return !pixmapsBySize().empty(); }));
    EXPECT_EQ(iconName(), "");
    expectPaintedPixels(StatusIdle);
}

// A panel that shows the item calls its Activate on a left click, with the
// place it gives for the click: the program opens its menu there, whatever
// the pointer's place (on a Wayland desktop the X pointer is wherever it last
// crossed an X window). A panel that shows no menu of its own asks for it
// with ContextMenu on a right click: the same menu, at the place given. It
// is the menu the panel reads over D-Bus.
TEST_F(StatusNotifierIcon, ActivatingTheItemOpensItsMenuWhereThePanelWasClicked) {
    lockDisplay();  // the pointer and the keyboard are this test's
    ASSERT_TRUE(app.start()) << app.log().toStdString();
    const std::optional<QString> registered = tray->waitForItem(10000);
    ASSERT_TRUE(registered.has_value()) << "no item registered";
    item = *registered;

    // The pointer rests far from the panel.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QPoint pointer(screen.left() + 100, screen.bottom() - 100);
    ASSERT_EQ(runTool(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QString::number(pointer.x()),
                       QString::number(pointer.y())}),
              0);
    struct Click {
        const char* method;
        QPoint at;
    };
    const Click clicks[] = {
        {"Activate", QPoint(screen.right() - 40, screen.top() + 12)},
        {"ContextMenu", QPoint(screen.left() + 300, screen.top() + 40)},
    };
    for (const Click& click : clicks) {
        SCOPED_TRACE(click.method);
        const QStringList before = app.visibleWindows();
        ASSERT_TRUE(QByteArray(click.method) == "Activate"
                        ? tray->activate(item, click.at.x(), click.at.y())
                        : tray->contextMenu(item, click.at.x(), click.at.y()));
        QString menu;
        ASSERT_TRUE(spinUntil([&] {
            for (const QString& id : app.visibleWindows())
                if (!before.contains(id)) menu = id;
            return !menu.isEmpty();
        })) << "no menu opened\n"
            << app.log().toStdString();
        const QRect shown = windowGeometry(menu);
        EXPECT_TRUE(shown.adjusted(-2, -2, 2, 2).contains(click.at))
            << "the menu opens at the panel's place, not at " << shown.x() << "," << shown.y();
        EXPECT_FALSE(shown.contains(pointer)) << "nor at the pointer";

        // It is the item's own menu: the entries the panel reads over D-Bus.
        const std::vector<AccessibleNode> items = menuOfNextFocusedItem(app.pid(), [] {
            runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Down")});
        });
        QStringList names;
        for (const AccessibleNode& entry : items) names << entry.name();
        QStringList labels =
            tray->waitForMenu(item, [](const QStringList& labels) { return !labels.isEmpty(); });
        EXPECT_FALSE(labels.isEmpty());
        for (const QString& label : labels) {
            // The panel's copy marks access keys with "_"; none of ours has one.
            EXPECT_TRUE(names.contains(label)) << label.toStdString() << " missing from\n"
                                               << names.join(u'\n').toStdString();
        }
        spin(300);
        if (QByteArray(click.method) == "Activate") {
            saveShot(grabScreen(shown), QStringLiteral("surfaces"),
                     QStringLiteral("status_notifier_menu_on_activate"));
        }
        runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        EXPECT_TRUE(spinUntil([&] { return !app.visibleWindows().contains(menu); }));
    }
}

}  // namespace
}  // namespace pralo
