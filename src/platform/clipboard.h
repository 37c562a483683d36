#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

namespace pralo {

// The system clipboard (the general pasteboard). Main thread only.
class Clipboard {
public:
    // Every format the clipboard held, as (MIME type, data) in the order the
    // owner offered them. An empty snapshot is an empty clipboard.
    struct Snapshot {
        std::vector<std::pair<QString, QByteArray>> formats;
        bool isEmpty() const { return formats.empty(); }
    };

    virtual ~Clipboard() = default;

    // The plain-text content; nullopt when the clipboard holds no text (empty
    // or only other formats such as an image). An empty string is still text.
    virtual std::optional<QString> text() const = 0;
    // Replaces the whole content with `text` as plain text.
    virtual void setText(const QString& text) = 0;

    // Copies every format currently on the clipboard.
    virtual Snapshot save() const = 0;
    // Replaces the whole content with the snapshot's formats (clears the
    // clipboard for an empty snapshot).
    virtual void restore(const Snapshot& snapshot) = 0;

    // True while the content is still the one this process set last, i.e.
    // nobody has copied anything since our last setText/restore.
    virtual bool ownsContent() const = 0;

    // How many times the text of the last setText has been read since (by
    // another application, or a window of this program), where this clipboard
    // sees its readers; nullopt where it cannot. Reads of what restore puts
    // back do not count.
    virtual std::optional<quint64> textReads() const { return std::nullopt; }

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
