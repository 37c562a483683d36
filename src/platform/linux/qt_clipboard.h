#pragma once

#include <QPointer>

#include "platform/clipboard.h"

class QMimeData;

namespace pralo {

// The system clipboard through QClipboard (needs a QGuiApplication).
class QtClipboard : public Clipboard {
public:
    std::optional<QString> text() const override;
    void setText(const QString& text) override;
    Snapshot save() const override;
    void restore(const Snapshot& snapshot) override;
    bool ownsContent() const override;

private:
    void setContent(QMimeData* data);

    // What we put there last; QClipboard deletes it once replaced.
    QPointer<QMimeData> ours_;
};

}  // namespace pralo
