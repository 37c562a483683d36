#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

namespace pralo {

// The system clipboard (the general pasteboard). Main thread only.
//
// Reading what another application holds asks that application, which may
// be busy or frozen: every read is asynchronous and ends by its deadline (on
// the shared time service), and a content whose owner did not answer in time
// counts as unreadable. Reading what this program holds never waits.
class Clipboard {
public:
    // Every format the clipboard held, as (MIME type, data) in the order the
    // owner offered them. An empty snapshot is an empty clipboard.
    struct Snapshot {
        std::vector<std::pair<QString, QByteArray>> formats;
        bool isEmpty() const { return formats.empty(); }
    };

    // What a read of the plain text found.
    struct TextRead {
        // The owner answered in time (an empty clipboard answers at once).
        bool answered = true;
        // The plain-text content; nothing when the clipboard holds no text
        // (empty, or only other formats such as an image) or did not answer.
        // An empty string is still text.
        std::optional<QString> text;
    };

    virtual ~Clipboard() = default;

    // The plain-text content, read within `deadline`.
    virtual QCoro::Task<TextRead> readText(std::chrono::milliseconds deadline) = 0;
    // Every format of the content, read within `deadline`; nothing when the
    // owner did not answer in time.
    virtual QCoro::Task<std::optional<Snapshot>> readAll(std::chrono::milliseconds deadline) = 0;
    // As readAll, with the formats read so far in `arrived` as they come, so
    // a caller that cannot wait for the rest keeps those that came. Where the
    // clipboard reads all at once, `arrived` is filled at the end.
    virtual QCoro::Task<std::optional<Snapshot>> readAllInto(std::chrono::milliseconds deadline,
                                                             std::shared_ptr<Snapshot> arrived) {
        std::optional<Snapshot> all = co_await readAll(deadline);
        if (all && arrived) *arrived = *all;
        co_return all;
    }

    // Replaces the whole content with `text` as plain text.
    virtual void setText(const QString& text) = 0;
    // Replaces the whole content with the snapshot's formats (clears the
    // clipboard for an empty snapshot).
    virtual void restore(const Snapshot& snapshot) = 0;

    // True while the content is still the one this process set last, i.e.
    // nobody has copied anything since our last setText/restore.
    virtual bool ownsContent() const = 0;
    // The text this process holds on the clipboard (while ownsContent());
    // nothing when another application holds it or ours has no text.
    virtual std::optional<QString> ownText() const = 0;

    // How many times the text of the last setText has been read since (by
    // another application, or a window of this program), where this clipboard
    // sees its readers; nullopt where it cannot. Where the window system tells
    // who reads (X11), only reads by the application the paste keys went to
    // count. Reads of what restore puts back do not count.
    virtual std::optional<quint64> textReads() const { return std::nullopt; }
    // When the last of those reads came, on the shared time service's
    // monotonic clock: an application may read one paste's text more than
    // once (a browser asks for it to check, then again to insert it).
    // Nothing before the first, or where reads are not seen.
    virtual std::optional<std::chrono::nanoseconds> lastTextReadAt() const { return std::nullopt; }

    // How many times the content has changed hands (anyone's copy, ours
    // too) since the clipboard was made, where that is told; nothing where
    // it is not.
    virtual std::optional<quint64> changeCount() const { return std::nullopt; }

    // The primary selection (what a middle click or Shift+Insert pastes in
    // X terminals), as a clipboard of its own, where this program can hold
    // it; null where it cannot.
    virtual Clipboard* primarySelection() { return nullptr; }

    // What the log says, once for each owner, of one that did not answer in time.
    static QString ownerSilentLine() {
        return QStringLiteral(
            "[Pralo] ERROR: The application that holds the clipboard did not "
            "answer in time; what it holds is left unread");
    }

    // The clipboard the application uses (null until main() installs one).
    static Clipboard* shared() { return slot(); }
    static void setShared(Clipboard* clipboard) { slot() = clipboard; }

private:
    static Clipboard*& slot() {
        static Clipboard* instance = nullptr;
        return instance;
    }
};

}  // namespace pralo
