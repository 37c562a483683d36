// The Wayland clipboard as the program holds it, through the compositor's
// data-control protocol on the headless KWin session, read and set by another
// client (wl-paste / wl-copy) as an application would: what it saves and puts
// back, what it sets, and when it stops owning the content.
#include "integration/wayland_kit.h"
#include "platform/wayland/data_control_clipboard.h"
#include "platform/wayland/wayland_connection.h"

namespace pralo::test {
namespace {

class WaylandClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        PRALO_REQUIRE_WAYLAND();
        ASSERT_TRUE(connection.isConnected());
        ASSERT_TRUE(clipboard.isAvailable()) << "KWin offers data control";
    }

    WaylandConnection connection{qgetenv("PRALO_WAYLAND_DISPLAY").constData()};
    DataControlClipboard clipboard{connection};
};

TEST_F(WaylandClipboardTest, AnotherApplicationsContentIsSavedSetOverAndPutBackWhole) {
    // Not text: a picture (any bytes, with a zero among them).
    const QByteArray picture =
        QByteArray("\x89PNG\r\n\x1a\n\0\x01\x02", 11) + QByteArray(70000, 'p');
    WaylandClipboardOwner other;
    ASSERT_TRUE(other.set(picture, QStringLiteral("image/png")));
    EXPECT_EQ(clipboard.text(), std::nullopt) << "no text on it";
    EXPECT_FALSE(clipboard.ownsContent());
    const Clipboard::Snapshot saved = clipboard.save();
    ASSERT_EQ(saved.formats.size(), 1u);
    EXPECT_EQ(saved.formats.front().first, QStringLiteral("image/png"));
    EXPECT_EQ(saved.formats.front().second, picture);

    // Characters off the keyboard travel whole.
    const QString text = QStringLiteral("Déjà vu à 9 € \U0001F600");
    clipboard.setText(text);
    EXPECT_TRUE(clipboard.ownsContent());
    EXPECT_EQ(clipboard.text(), std::optional(text));
    EXPECT_EQ(waylandClipboard(QStringLiteral("text/plain;charset=utf-8")), text.toUtf8());
    EXPECT_TRUE(waylandClipboardTypes().contains(QStringLiteral("UTF8_STRING")))
        << "X11 applications read it too";

    clipboard.restore(saved);
    EXPECT_TRUE(clipboard.ownsContent());
    EXPECT_EQ(waylandClipboard(QStringLiteral("image/png")), picture);
    EXPECT_EQ(waylandClipboardTypes(), QStringList{QStringLiteral("image/png")});
}

TEST_F(WaylandClipboardTest, ACopyElsewhereEndsOwnershipAndAnEmptyRestoreClears) {
    clipboard.setText(QStringLiteral("ours"));
    ASSERT_TRUE(clipboard.ownsContent());
    WaylandClipboardOwner other;
    ASSERT_TRUE(other.set("theirs"));
    EXPECT_FALSE(clipboard.ownsContent()) << "someone copied since";
    EXPECT_EQ(clipboard.text(), std::optional(QStringLiteral("theirs")));

    clipboard.restore({});
    EXPECT_FALSE(clipboard.ownsContent());
    EXPECT_EQ(clipboard.text(), std::nullopt);
    EXPECT_TRUE(waylandClipboardTypes().isEmpty());
}

}  // namespace
}  // namespace pralo::test
