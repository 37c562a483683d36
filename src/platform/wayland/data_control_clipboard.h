#pragma once

#include <functional>
#include <memory>

#include "platform/clipboard.h"

namespace pralo {

class WaylandConnection;

// The clipboard of a Wayland session through the compositor's data-control
// protocol (zwlr_data_control_manager_v1), on a Wayland connection of its own.
// Only such a client may read and set the selection without the keyboard
// focus; the program's own windows stay on Xwayland, whose clipboard reaches
// Wayland applications only while an X11 window has the focus. Where the
// compositor offers no data control, or it ends (the compositor ended it, the
// connection was lost), the clipboard is the fallback's. What another
// application holds arrives through a pipe, read as it comes, within the
// read's deadline; an owner that does not answer in time is logged once and
// not asked again for its text until the clipboard changes hands. A snapshot
// (readAll) asks for every format at once and keeps those that came in time;
// only an owner that gave none is left unread. Whether this program still
// holds the clipboard is known from the compositor's events as they came,
// without asking it. Main thread.
class DataControlClipboard : public Clipboard {
public:
    // `connection` and `fallback` (optional) outlive the clipboard.
    explicit DataControlClipboard(WaylandConnection& connection, Clipboard* fallback = nullptr);
    ~DataControlClipboard() override;
    DataControlClipboard(const DataControlClipboard&) = delete;
    DataControlClipboard& operator=(const DataControlClipboard&) = delete;

    // The compositor offers data control to us, and the connection holds.
    bool isAvailable() const;

    QCoro::Task<TextRead> readText(std::chrono::milliseconds deadline) override;
    QCoro::Task<std::optional<Snapshot>> readAll(std::chrono::milliseconds deadline) override;
    void setText(const QString& text) override;
    void restore(const Snapshot& snapshot) override;
    bool ownsContent() const override;
    std::optional<QString> ownText() const override;
    // Every send request for the text of the last setText is a read.
    std::optional<quint64> textReads() const override;
    std::optional<std::chrono::nanoseconds> lastTextReadAt() const override;
    // The fallback's: the terminals that paste only the primary selection
    // (xterm's kind) are X clients, reading it from Xwayland.
    Clipboard* primarySelection() override;

    // Called once when the compositor ends data control while the connection
    // holds (a lost connection is told by the connection's owner); the
    // clipboard is the fallback's from then on. It may come in the middle of
    // a clipboard call: the handler only queues its work.
    void setOnEnded(std::function<void()> onEnded);

    // What this process's own windows put on the clipboard, when they hold
    // it: reading that through the compositor would wait on ourselves.
    void setLocalContent(std::function<std::optional<Snapshot>()> localContent);

    // How large one format may be.
    static constexpr qint64 kMaxFormatBytes = 64 * 1024 * 1024;

private:
    struct State;
    std::unique_ptr<State> d_;
};

}  // namespace pralo
