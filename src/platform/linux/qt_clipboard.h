#pragma once

#include <memory>

#include <QPointer>

#include "platform/clipboard.h"

class QMimeData;

namespace pralo {

// The system clipboard through QClipboard (needs a QGuiApplication). While
// the text it set is on the clipboard, every application that reads it asks
// this program for it (an X selection request, or the Wayland source's send
// request), so its reads are counted.
class QtClipboard : public Clipboard {
public:
    std::optional<QString> text() const override;
    void setText(const QString& text) override;
    Snapshot save() const override;
    void restore(const Snapshot& snapshot) override;
    bool ownsContent() const override;
    std::optional<quint64> textReads() const override;

private:
    void setContent(QMimeData* data);

    // What we put there last; QClipboard deletes it once replaced.
    QPointer<QMimeData> ours_;
    // The reads of ours_ by others, while it is the text of a setText.
    std::shared_ptr<quint64> reads_;
    // Our own reads of ours_ are not counted.
    std::shared_ptr<bool> readingOurselves_ = std::make_shared<bool>(false);
};

}  // namespace pralo
