// The Wayland clipboard as the program holds it, through the compositor's
// data-control protocol on the headless KWin session, read and set by another
// client (wl-paste / wl-copy) as an application would: what it saves and puts
// back, what it sets, and when it stops owning the content.
#include <signal.h>

#include <QElapsedTimer>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

#include <map>

#include <QTimer>

#include <wayland-client.h>

#include "core/paths.h"
#include "integration/wayland_kit.h"
#include "platform/wayland/data_control_clipboard.h"
#include "platform/wayland/wayland_connection.h"
#include "support/run_task.h"
#include "support/temp_home.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace pralo::test {
namespace {

// Another application that holds the clipboard in several formats and
// answers each as it is told: at once, after a while, or never (a large
// image still being made, a format its owner hangs on). A data-control
// client of the test's own, on a Wayland connection of its own.
class SlowOwner {
public:
    // How each format is answered: 0 at once, more: after that many ms,
    // less than 0: never.
    explicit SlowOwner(std::map<QString, std::pair<QByteArray, int>> formats)
        : formats_(std::move(formats)) {
        manager_ = static_cast<zwlr_data_control_manager_v1*>(
            connection_.bind(&zwlr_data_control_manager_v1_interface, 1));
        if (!manager_ || !connection_.seat()) return;
        device_ = zwlr_data_control_manager_v1_get_data_device(manager_, connection_.seat());
        source_ = zwlr_data_control_manager_v1_create_data_source(manager_);
        zwlr_data_control_source_v1_add_listener(source_, &kListener, this);
        for (const auto& [type, answer] : formats_) {
            zwlr_data_control_source_v1_offer(source_, type.toUtf8().constData());
        }
        zwlr_data_control_device_v1_set_selection(device_, source_);
        ready_ = connection_.roundtrip();
    }
    ~SlowOwner() {
        for (int fd : held_) ::close(fd);
        if (source_) zwlr_data_control_source_v1_destroy(source_);
        if (device_) zwlr_data_control_device_v1_destroy(device_);
        if (manager_) zwlr_data_control_manager_v1_destroy(manager_);
        connection_.flush();
    }
    bool isReady() const { return ready_; }

private:
    static void onSend(void* data, zwlr_data_control_source_v1*, const char* type, int fd) {
        auto* self = static_cast<SlowOwner*>(data);
        const auto format = self->formats_.find(QString::fromUtf8(type));
        if (format == self->formats_.end()) {
            ::close(fd);
            return;
        }
        const auto [bytes, delay] = format->second;
        if (delay < 0) {
            self->held_.push_back(fd);  // never answered while it lives
            return;
        }
        QTimer::singleShot(delay, [fd, bytes] {
            [[maybe_unused]] const ssize_t written = ::write(fd, bytes.constData(), bytes.size());
            ::close(fd);
        });
    }
    static void onCancelled(void*, zwlr_data_control_source_v1*) {}
    static constexpr zwlr_data_control_source_v1_listener kListener = {onSend, onCancelled};

    std::map<QString, std::pair<QByteArray, int>> formats_;
    WaylandConnection connection_{qgetenv("PRALO_WAYLAND_DISPLAY").constData()};
    zwlr_data_control_manager_v1* manager_ = nullptr;
    zwlr_data_control_device_v1* device_ = nullptr;
    zwlr_data_control_source_v1* source_ = nullptr;
    std::vector<int> held_;
    bool ready_ = false;
};

class WaylandClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        PRALO_REQUIRE_WAYLAND();
        ASSERT_TRUE(connection.isConnected());
        ASSERT_TRUE(clipboard.isAvailable()) << "KWin offers data control";
    }

    std::optional<QString> clipboardText() {
        return runTask(clipboard.readText(std::chrono::milliseconds(1000))).text;
    }
    Clipboard::Snapshot clipboardContent() {
        return runTask(clipboard.readAll(std::chrono::milliseconds(1000)))
            .value_or(Clipboard::Snapshot{});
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
    EXPECT_EQ(clipboardText(), std::nullopt) << "no text on it";
    EXPECT_FALSE(clipboard.ownsContent());
    const Clipboard::Snapshot saved = clipboardContent();
    ASSERT_EQ(saved.formats.size(), 1u);
    EXPECT_EQ(saved.formats.front().first, QStringLiteral("image/png"));
    EXPECT_EQ(saved.formats.front().second, picture);

    // Characters off the keyboard travel whole.
    const QString text = QStringLiteral("Déjà vu à 9 € \U0001F600");
    clipboard.setText(text);
    EXPECT_TRUE(clipboard.ownsContent());
    EXPECT_EQ(clipboardText(), std::optional(text));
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
    EXPECT_EQ(clipboardText(), std::optional(QStringLiteral("theirs")));

    clipboard.restore({});
    EXPECT_FALSE(clipboard.ownsContent());
    EXPECT_EQ(clipboardText(), std::nullopt);
    EXPECT_TRUE(waylandClipboardTypes().isEmpty());
}

// The snapshot for the restore asks for every format at once and keeps those
// that came within its deadline, also when another did not: they are put
// back. Only an owner that gave nothing in time is left unread (and told).
TEST_F(WaylandClipboardTest, TheSnapshotKeepsTheFormatsThatCameAndLeavesOnlyASilentOwnerUnread) {
    struct Case {
        const char* name;
        std::map<QString, std::pair<QByteArray, int>> formats;
        std::optional<std::vector<QString>> kept;  // none: left unread
    };
    const QByteArray html = "<b>slow but there</b>";
    const std::vector<Case> cases = {
        {"each format late, within the deadline",
         {{QStringLiteral("text/plain"), {"three formats", 300}},
          {QStringLiteral("text/html"), {html, 300}},
          {QStringLiteral("image/png"), {QByteArray("\x89PNG", 4), 300}}},
         std::vector<QString>{QStringLiteral("image/png"), QStringLiteral("text/html"),
                              QStringLiteral("text/plain")}},
        {"one format never comes",
         {{QStringLiteral("text/plain"), {"text comes", 0}},
          {QStringLiteral("text/html"), {html, 200}},
          {QStringLiteral("image/png"), {QByteArray(), -1}}},
         std::vector<QString>{QStringLiteral("text/html"), QStringLiteral("text/plain")}},
        {"nothing comes", {{QStringLiteral("text/plain"), {"never", -1}}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        SlowOwner owner(c.formats);
        ASSERT_TRUE(owner.isReady());
        const auto snapshot = runTask(clipboard.readAll(std::chrono::milliseconds(1500)));
        const QString log = QString::fromUtf8(readAll(Paths::logFile()));
        if (!c.kept) {
            EXPECT_FALSE(snapshot.has_value());
            EXPECT_EQ(log.count(QStringLiteral("did not answer in time")), 1) << log.toStdString();
            continue;
        }
        ASSERT_TRUE(snapshot.has_value());
        std::vector<QString> types;
        for (const auto& [type, bytes] : snapshot->formats) {
            types.push_back(type);
            EXPECT_EQ(bytes, c.formats.at(type).first) << type.toStdString();
        }
        std::sort(types.begin(), types.end());
        EXPECT_EQ(types, *c.kept);
        EXPECT_FALSE(log.contains(QStringLiteral("did not answer in time"))) << log.toStdString();
        // What came is what goes back.
        clipboard.setText(QStringLiteral("dictated"));
        clipboard.restore(*snapshot);
        EXPECT_EQ(waylandClipboard(QStringLiteral("text/html")), html);
        EXPECT_EQ(waylandClipboardTypes().size(), c.kept->size());
    }
}

// An application that holds the clipboard and stops answering (a frozen or
// stopped program) holds nothing up: each read ends by its deadline as
// unanswered, the program says so once for that owner and does not ask it
// again while it holds the clipboard; the next owner is read as usual.
TEST_F(WaylandClipboardTest, AStoppedOwnerIsUnreadableByTheDeadlineAndToldOnce) {
    TempHome home;
    WaylandClipboardOwner stopped;
    ASSERT_TRUE(stopped.set("frozen words"));
    ASSERT_EQ(::kill(pid_t(stopped.pid()), SIGSTOP), 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        QElapsedTimer clock;
        clock.start();
        const Clipboard::TextRead read =
            runTask(clipboard.readText(std::chrono::milliseconds(250)));
        EXPECT_FALSE(read.answered);
        EXPECT_EQ(read.text, std::nullopt);
        EXPECT_FALSE(runTask(clipboard.readAll(std::chrono::milliseconds(250))).has_value());
        // Bounds only a hang: the deadlines are a quarter of a second each.
        EXPECT_LT(clock.elapsed(), 3000);
    }
    const QString log = QString::fromUtf8(readAll(Paths::logFile()));
    EXPECT_EQ(log.count(QStringLiteral("did not answer in time")), 1) << log.toStdString();

    // Not asked again while it holds the clipboard; the next owner is.
    ASSERT_EQ(::kill(pid_t(stopped.pid()), SIGCONT), 0);
    EXPECT_FALSE(runTask(clipboard.readText(std::chrono::milliseconds(250))).answered);
    WaylandClipboardOwner next;
    ASSERT_TRUE(next.set("fresh words"));
    EXPECT_EQ(clipboardText(), std::optional(QStringLiteral("fresh words")));
}

}  // namespace
}  // namespace pralo::test
