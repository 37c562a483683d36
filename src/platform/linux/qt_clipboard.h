#pragma once

#include <functional>
#include <memory>

#include <QPointer>

#include "platform/clipboard.h"

class QMimeData;

namespace pralo {

// The system clipboard through QClipboard (needs a QGuiApplication). While
// the text it set is on the clipboard, every application that reads it asks
// this program for it (an X selection request, or the Wayland source's send
// request), so its reads are counted.
//
// What the program's own windows hold is read from Qt at once. What another
// application holds is read by the foreign reader where one is set: Qt's
// own reads on X11 wait up to 5 s per format for an owner that does not
// answer, so the X11 session sets one that does not wait. Without one (Qt
// platforms whose reads never wait on another program) Qt reads it.
class QtClipboard : public Clipboard {
public:
    struct ForeignReader {
        std::function<QCoro::Task<TextRead>(std::chrono::milliseconds)> readText;
        std::function<QCoro::Task<std::optional<Snapshot>>(std::chrono::milliseconds)> readAll;
    };
    void setForeignReader(ForeignReader reader) { foreign_ = std::move(reader); }
    // Where the window system tells who reads our text: whether the read
    // being served now may be the paste (it comes from the application that
    // has the focus, or the reader is unknown). Reads it says no to are not
    // counted.
    void setReaderCheck(std::function<bool()> mayBePaste) { *mayBePaste_ = std::move(mayBePaste); }

    QCoro::Task<TextRead> readText(std::chrono::milliseconds deadline) override;
    QCoro::Task<std::optional<Snapshot>> readAll(std::chrono::milliseconds deadline) override;
    void setText(const QString& text) override;
    void restore(const Snapshot& snapshot) override;
    bool ownsContent() const override;
    std::optional<QString> ownText() const override;
    std::optional<quint64> textReads() const override;

    // What the program's own windows hold on the clipboard (a copy in one of
    // its text fields included), read without asking anyone; nothing when
    // another application holds it.
    std::optional<Snapshot> localContent() const;

private:
    void setContent(QMimeData* data);

    // What we put there last; QClipboard deletes it once replaced.
    QPointer<QMimeData> ours_;
    // The reads of ours_ by others, while it is the text of a setText.
    std::shared_ptr<quint64> reads_;
    // Our own reads of ours_ are not counted.
    std::shared_ptr<bool> readingOurselves_ = std::make_shared<bool>(false);
    std::shared_ptr<std::function<bool()>> mayBePaste_ = std::make_shared<std::function<bool()>>();
    ForeignReader foreign_;
};

}  // namespace pralo
