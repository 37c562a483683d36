#pragma once

#include <functional>
#include <memory>

#include <QMetaObject>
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
    // The clipboard; where the window system has one (X11), its primary
    // selection is a QtClipboard of its own (primary()).
    QtClipboard();
    ~QtClipboard() override;
    QtClipboard(const QtClipboard&) = delete;
    QtClipboard& operator=(const QtClipboard&) = delete;

    struct ForeignReader {
        std::function<QCoro::Task<TextRead>(std::chrono::milliseconds)> readText;
        std::function<QCoro::Task<std::optional<Snapshot>>(std::chrono::milliseconds,
                                                           std::shared_ptr<Snapshot>)>
            readAll;
    };
    void setForeignReader(ForeignReader reader) { foreign_ = std::move(reader); }
    // Where the window system tells who reads our text: asked at each read of
    // the text that the number names (one per setText), it calls back, at
    // once or later, with whether the read may be the paste (it comes from
    // the application that has the focus, or the reader is unknown). Reads it
    // says no to are not counted.
    using ReadJudge = std::function<void(quint64 text, std::function<void(bool)> verdict)>;
    void setReadJudge(ReadJudge judge) { *judge_ = std::move(judge); }

    QCoro::Task<TextRead> readText(std::chrono::milliseconds deadline) override;
    QCoro::Task<std::optional<Snapshot>> readAll(std::chrono::milliseconds deadline) override;
    QCoro::Task<std::optional<Snapshot>> readAllInto(std::chrono::milliseconds deadline,
                                                     std::shared_ptr<Snapshot> arrived) override;
    void setText(const QString& text) override;
    void restore(const Snapshot& snapshot) override;
    bool ownsContent() const override;
    std::optional<QString> ownText() const override;
    std::optional<quint64> textReads() const override;
    std::optional<std::chrono::nanoseconds> lastTextReadAt() const override;
    std::optional<quint64> changeCount() const override;
    Clipboard* primarySelection() override { return primary_.get(); }
    QtClipboard* primary() { return primary_.get(); }

    // The reads of a text that count as the paste, and when the last came.
    struct Reads {
        quint64 counted = 0;
        std::optional<std::chrono::nanoseconds> last;
        void count();
    };

    // What the program's own windows hold on the clipboard (a copy in one of
    // its text fields included), read without asking anyone; nothing when
    // another application holds it.
    std::optional<Snapshot> localContent() const;

private:
    // Which of Qt's clipboards (QClipboard::Mode).
    explicit QtClipboard(int mode);
    void setContent(QMimeData* data);

    int mode_;
    std::unique_ptr<QtClipboard> primary_;
    QMetaObject::Connection changed_;
    quint64 changes_ = 0;
    quint64 texts_ = 0;  // numbers each setText

    // What we put there last; QClipboard deletes it once replaced.
    QPointer<QMimeData> ours_;
    // The reads of ours_ by others, while it is the text of a setText.
    std::shared_ptr<Reads> reads_;
    // Our own reads of ours_ are not counted.
    std::shared_ptr<bool> readingOurselves_ = std::make_shared<bool>(false);
    std::shared_ptr<ReadJudge> judge_ = std::make_shared<ReadJudge>();
    ForeignReader foreign_;
};

}  // namespace pralo
