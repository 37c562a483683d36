// The program's own Wayland connection can end while it runs (a protocol
// error, a compositor that drops the client or goes away). The end is told
// once, at once, with whether the compositor itself went away, and the
// clipboard goes on through the fallback instead of going dead.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QStringList>
#include <QTemporaryDir>

#include <wayland-server.h>

#include "platform/wayland/data_control_clipboard.h"
#include "platform/wayland/wayland_connection.h"
#include "support/fake_platform.h"
#include "support/run_task.h"
#include "support/spin.h"
#include "wlr-data-control-unstable-v1-server-protocol.h"

namespace pralo {
namespace {

using test::FakeClipboard;
using test::spin;
using test::spinUntil;

// A compositor on its own thread that offers a seat and data control, and
// records the types of the selection its clients set.
class FakeCompositor {
public:
    // ProtocolError and DropClients end the connection; Gone too, and the
    // compositor takes no connection any more (as one that ended); and
    // FinishDataControl ends only data control (its devices are told
    // "finished").
    enum class Ending { DropClients, ProtocolError, Gone, FinishDataControl };

    // Binds the Unix socket itself and hands it to libwayland, so clients reach it by the path in
    // the temporary folder; ready_ stays false if any step fails. Both globals are created before
    // the thread starts, and from then on the display is touched only on that thread until the
    // destructor has joined it.
    FakeCompositor() {
        display_ = wl_display_create();
        path_ = folder_.filePath(QStringLiteral("wayland-test")).toUtf8();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zeroed and at most size minus one bytes are copied, so an overlong path
        // is cut short and still ends in a NUL.
        std::strncpy(address.sun_path, path_.constData(), sizeof address.sun_path - 1);
        ready_ = fd >= 0 &&
                 ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd, 4) == 0 && wl_display_add_socket_fd(display_, fd) == 0;
        // The compositor is the user data of both globals, and the bind callbacks pass it on to
        // the seat and manager resources.
        wl_global_create(display_, &wl_seat_interface, 1, this, bindSeat);
        wl_global_create(display_, &zwlr_data_control_manager_v1_interface, 1, this, bindManager);
        // Each turn runs the queued tasks, then waits at most 10 ms for client requests, then
        // flushes; a task therefore starts within about one 10 ms turn, and the events it sends
        // leave at that turn's flush.
        thread_ = std::thread([this] {
            wl_event_loop* loop = wl_display_get_event_loop(display_);
            while (!stopping_) {
                runTasks();
                wl_event_loop_dispatch(loop, 10);
                wl_display_flush_clients(display_);
            }
        });
    }
    // The thread is stopped and joined before clients and display are destroyed, since only that
    // thread may use them while it runs.
    ~FakeCompositor() {
        stopping_ = true;
        thread_.join();
        wl_display_destroy_clients(display_);
        wl_display_destroy(display_);
    }

    bool isReady() const { return ready_; }
    const char* socketPath() const { return path_.constData(); }

    // Runs on the compositor's thread and returns once it has run. FinishDataControl tells every
    // device "finished" and keeps the connection; ProtocolError posts an error on each manager,
    // which makes libwayland end the client; DropClients and Gone destroy every client, and Gone
    // first removes the socket file so the path takes no new connection.
    void end(Ending ending) {
        onThread([this, ending] {
            if (ending == Ending::FinishDataControl) {
                for (wl_resource* device : devices_)
                    zwlr_data_control_device_v1_send_finished(device);
                wl_display_flush_clients(display_);
                return;
            }
            if (ending == Ending::ProtocolError) {
                for (wl_resource* manager : managers_) {
                    wl_resource_post_error(manager, 0, "the test ends this client");
                }
                wl_display_flush_clients(display_);
                return;
            }
            // Clients are gathered first because wl_client_destroy takes each one out of the very
            // list being walked.
            std::vector<wl_client*> clients;
            wl_client* client = nullptr;
            wl_client_for_each(client, wl_display_get_client_list(display_)) {
                clients.push_back(client);
            }
            if (ending == Ending::Gone) ::unlink(path_.constData());
            for (wl_client* each : clients) wl_client_destroy(each);
            managers_.clear();
        });
    }

    // The types of the selection a client set last; empty when none is set.
    QStringList selectionTypes() {
        QStringList types;
        onThread([this, &types] { types = selection_; });
        return types;
    }

private:
    // Runs `task` on the compositor's thread and waits for it.
    void onThread(std::function<void()> task) {
        std::packaged_task<void()> packaged(std::move(task));
        std::future<void> done = packaged.get_future();
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(packaged));
        }
        // Blocks until the thread's next runTasks, so this must never be called from the
        // compositor's own thread.
        done.wait();
    }
    // Swaps the queue out under the lock and runs the tasks without it, so callers can queue more
    // meanwhile; those run on the next turn.
    void runTasks() {
        std::vector<std::packaged_task<void()>> tasks;
        {
            std::lock_guard lock(mutex_);
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) task();
    }

    // Each resource here carries the compositor as user data, except sources, which carry their
    // list of types.
    static FakeCompositor* of(wl_resource* resource) {
        return static_cast<FakeCompositor*>(wl_resource_get_user_data(resource));
    }
    static void destroy(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }
    static void ignoreObject(wl_client*, wl_resource*, uint32_t) {}

    // Pointer, keyboard and touch requests create nothing; only release destroys the seat.
    static constexpr struct wl_seat_interface seatImplementation = {ignoreObject, ignoreObject,
                                                                    ignoreObject, destroy};
    static void bindSeat(wl_client* client, void* data, uint32_t version, uint32_t id) {
        wl_resource* seat = wl_resource_create(client, &wl_seat_interface, version, id);
        wl_resource_set_implementation(seat, &seatImplementation, data, nullptr);
    }

    // A source's types, kept on the resource until it becomes the selection.
    static void offer(wl_client*, wl_resource* source, const char* type) {
        static_cast<QStringList*>(wl_resource_get_user_data(source))
            ->append(QString::fromUtf8(type));
    }
    // The source's destructor frees the list made in createSource, whether the client destroyed
    // the source or its client was destroyed.
    static void dropSource(wl_resource* source) {
        delete static_cast<QStringList*>(wl_resource_get_user_data(source));
    }
    static constexpr struct zwlr_data_control_source_v1_interface sourceImplementation = {offer,
                                                                                          destroy};

    // The types are copied at once, so the recorded selection outlives its source; a null source
    // clears it.
    static void setSelection(wl_client*, wl_resource* device, wl_resource* source) {
        of(device)->selection_ =
            source ? *static_cast<QStringList*>(wl_resource_get_user_data(source)) : QStringList();
    }
    // Primary selection requests are accepted and not recorded.
    static void setPrimarySelection(wl_client*, wl_resource*, wl_resource*) {}
    static constexpr struct zwlr_data_control_device_v1_interface deviceImplementation = {
        setSelection, destroy, setPrimarySelection};

    static void createSource(wl_client* client, wl_resource* manager, uint32_t id) {
        wl_resource* source = wl_resource_create(client, &zwlr_data_control_source_v1_interface,
                                                 wl_resource_get_version(manager), id);
        // Each source owns a fresh list of types, freed by dropSource.
        wl_resource_set_implementation(source, &sourceImplementation, new QStringList, dropSource);
    }
    static void getDevice(wl_client* client, wl_resource* manager, uint32_t id, wl_resource*) {
        wl_resource* device = wl_resource_create(client, &zwlr_data_control_device_v1_interface,
                                                 wl_resource_get_version(manager), id);
        // Each device carries the compositor, and forgetDevice takes it off devices_ when it is
        // destroyed.
        wl_resource_set_implementation(device, &deviceImplementation, of(manager), forgetDevice);
        of(manager)->devices_.push_back(device);
        // A null selection is sent at once, so a new device starts with an empty clipboard.
        zwlr_data_control_device_v1_send_selection(device, nullptr);
    }
    static constexpr struct zwlr_data_control_manager_v1_interface managerImplementation = {
        createSource, getDevice, destroy};
    // Both forget functions run as resource destructors on the compositor's thread, keeping the
    // lists free of destroyed resources without a lock.
    static void forgetDevice(wl_resource* device) { std::erase(of(device)->devices_, device); }
    static void forgetManager(wl_resource* manager) { std::erase(of(manager)->managers_, manager); }
    static void bindManager(wl_client* client, void* data, uint32_t version, uint32_t id) {
        wl_resource* manager =
            wl_resource_create(client, &zwlr_data_control_manager_v1_interface, version, id);
        wl_resource_set_implementation(manager, &managerImplementation, data, forgetManager);
        static_cast<FakeCompositor*>(data)->managers_.push_back(manager);
    }

    // Declared first, so destroyed last: the socket's folder outlives the display.
    QTemporaryDir folder_;
    QByteArray path_;
    wl_display* display_ = nullptr;
    bool ready_ = false;
    std::thread thread_;
    // Set by the destructor and read by the thread's loop, hence atomic.
    std::atomic<bool> stopping_ = false;
    // Guards tasks_ only.
    std::mutex mutex_;
    std::vector<std::packaged_task<void()>> tasks_;
    // The compositor's thread only.
    std::vector<wl_resource*> managers_;
    std::vector<wl_resource*> devices_;
    QStringList selection_;
};

TEST(WaylandConnectionLoss, TheEndIsToldOnceAndTheClipboardGoesOnThroughTheFallback) {
    using Ending = FakeCompositor::Ending;
    struct Case {
        const char* name;
        Ending ending;
        // The event loop runs after the end (the program waits for the
        // user), or the clipboard is used straight away.
        bool idle;
        // The compositor itself went away (the display's loss), rather than
        // ending this connection.
        bool gone = false;
    };
    // Each way of ending is tried twice: noticed by the idle event loop, and found at the next use
    // of the clipboard.
    const Case cases[] = {
        {"dropped while idle", Ending::DropClients, true},
        {"dropped, found at the next use", Ending::DropClients, false},
        {"a protocol error while idle", Ending::ProtocolError, true},
        {"a protocol error, found at the next use", Ending::ProtocolError, false},
        {"the compositor went away while idle", Ending::Gone, true, true},
        {"the compositor went away, found at the next use", Ending::Gone, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh compositor for every case, so each one starts from a live connection.
        FakeCompositor compositor;
        ASSERT_TRUE(compositor.isReady());
        WaylandConnection connection(compositor.socketPath());
        ASSERT_TRUE(connection.isConnected());
        int failures = 0;
        std::optional<bool> goneWhenTold;
        // The handler records compositorGone at the moment it is called, which the last check
        // compares with c.gone.
        connection.setOnFailure([&] {
            ++failures;
            goneWhenTold = connection.compositorGone();
        });
        // The fallback clipboard, holding text as though copied in an X window.
        FakeClipboard xwayland;
        xwayland.userCopiesText(QStringLiteral("copied in an Xwayland window"));
        DataControlClipboard clipboard(connection, &xwayland);
        ASSERT_TRUE(clipboard.isAvailable());

        // While the connection holds, the text goes to the compositor.
        clipboard.setText(QStringLiteral("dictated"));
        EXPECT_TRUE(clipboard.ownsContent());
        // The compositor takes the selection on its own thread, in its time.
        EXPECT_TRUE(spinUntil([&compositor] {
            return compositor.selectionTypes().contains(u"text/plain;charset=utf-8");
        }));
        EXPECT_EQ(clipboard.ownText(), QStringLiteral("dictated"));
        // No write reached the fallback while data control worked.
        EXPECT_EQ(xwayland.writes, 0);

        compositor.end(c.ending);
        // In the idle cases the event loop alone must notice the end; in the others the readText
        // below is the first use after it.
        if (c.idle) {
            EXPECT_TRUE(spinUntil([&failures] { return failures > 0; }));
            EXPECT_FALSE(connection.isConnected());
            EXPECT_FALSE(clipboard.isAvailable());
        }
        // The read after the end falls through to the fallback and returns its text.
        EXPECT_EQ(test::runTask(clipboard.readText(std::chrono::milliseconds(250))).text,
                  QStringLiteral("copied in an Xwayland window"));
        EXPECT_FALSE(connection.isConnected());
        EXPECT_FALSE(clipboard.isAvailable());
        // Exactly one failure, in idle and non-idle cases alike.
        EXPECT_EQ(failures, 1);
        EXPECT_EQ(goneWhenTold, std::optional<bool>(c.gone)) << "known when the end is told";

        // After the end, writes go to the fallback and the clipboard still counts itself the owner
        // of the content.
        clipboard.setText(QStringLiteral("dictated after the end"));
        EXPECT_EQ(xwayland.text(), QStringLiteral("dictated after the end"));
        EXPECT_TRUE(clipboard.ownsContent());
        // A snapshot taken through the fallback: restoring an empty one empties the fallback,
        // restoring the saved one brings the text back.
        const Clipboard::Snapshot before =
            test::runTask(clipboard.readAll(std::chrono::milliseconds(250)))
                .value_or(Clipboard::Snapshot{});
        ASSERT_FALSE(before.isEmpty());
        clipboard.restore({});
        EXPECT_TRUE(xwayland.content().isEmpty());
        clipboard.restore(before);
        EXPECT_EQ(xwayland.text(), QStringLiteral("dictated after the end"));

        // A roundtrip on the lost connection fails and must not call the failure handler again.
        EXPECT_FALSE(connection.roundtrip());
        spin(20);
        EXPECT_EQ(failures, 1) << "the end is told once";
    }
}

// The compositor ends data control and keeps the connection: the end is told
// once through the clipboard's own handler (the connection's is for a lost
// connection), and the clipboard goes on through the fallback.
TEST(WaylandConnectionLoss, DataControlEndedByTheCompositorIsToldOnceAndTheFallbackTakesOver) {
    FakeCompositor compositor;
    ASSERT_TRUE(compositor.isReady());
    WaylandConnection connection(compositor.socketPath());
    int failures = 0;
    // The connection's handler must stay silent here, since only data control ends.
    connection.setOnFailure([&failures] { ++failures; });
    FakeClipboard xwayland;
    xwayland.userCopiesText(QStringLiteral("copied in an Xwayland window"));
    // xterm's kind reads the primary selection from Xwayland, data control or not.
    FakeClipboard xwaylandPrimary;
    // The primary selection reaches the fallback's own primary clipboard, with or without data
    // control.
    xwayland.primary = &xwaylandPrimary;
    DataControlClipboard clipboard(connection, &xwayland);
    int ends = 0;
    clipboard.setOnEnded([&ends] { ++ends; });
    ASSERT_TRUE(clipboard.isAvailable());
    EXPECT_EQ(clipboard.primarySelection(), &xwaylandPrimary);
    clipboard.setText(QStringLiteral("dictated"));
    EXPECT_EQ(xwayland.writes, 0);
    // The compositor has taken every request so far, the data device too.
    ASSERT_TRUE(connection.roundtrip());

    // Only the devices are told "finished"; the read right after is already served by the
    // fallback.
    compositor.end(FakeCompositor::Ending::FinishDataControl);
    EXPECT_EQ(test::runTask(clipboard.readText(std::chrono::milliseconds(250))).text,
              QStringLiteral("copied in an Xwayland window"));
    EXPECT_FALSE(clipboard.isAvailable());
    EXPECT_TRUE(connection.isConnected());
    EXPECT_EQ(ends, 1);
    clipboard.setText(QStringLiteral("dictated after the end"));
    EXPECT_EQ(xwayland.text(), QStringLiteral("dictated after the end"));
    // The roundtrip still succeeds: the connection itself holds.
    EXPECT_TRUE(connection.roundtrip());
    spin(20);
    EXPECT_EQ(ends, 1) << "the end is told once";
    EXPECT_EQ(failures, 0) << "the connection holds";
    EXPECT_EQ(clipboard.primarySelection(), &xwaylandPrimary);
}

TEST(WaylandConnectionLoss, WithoutAFallbackTheClipboardHoldsNothingOnceTheConnectionEnds) {
    FakeCompositor compositor;
    ASSERT_TRUE(compositor.isReady());
    WaylandConnection connection(compositor.socketPath());
    // No fallback is given, so nothing can take over once the connection ends.
    DataControlClipboard clipboard(connection);
    ASSERT_TRUE(clipboard.isAvailable());
    clipboard.setText(QStringLiteral("dictated"));
    compositor.end(FakeCompositor::Ending::DropClients);
    // Reads give nothing, the snapshot is empty and the clipboard owns no content.
    EXPECT_EQ(test::runTask(clipboard.readText(std::chrono::milliseconds(250))).text, std::nullopt);
    EXPECT_TRUE(test::runTask(clipboard.readAll(std::chrono::milliseconds(250)))->isEmpty());
    EXPECT_FALSE(clipboard.ownsContent());
    EXPECT_EQ(clipboard.textReads(), std::nullopt);
    // A write after the end is dropped: there is no own text to show.
    clipboard.setText(QStringLiteral("lost"));
    EXPECT_EQ(clipboard.ownText(), std::nullopt);
}

}  // namespace
}  // namespace pralo
