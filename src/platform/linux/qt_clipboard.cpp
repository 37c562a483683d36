#include "platform/linux/qt_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace pralo {

namespace {

QClipboard* board() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance())
               ? QGuiApplication::clipboard()
               : nullptr;
}

// Text that counts who reads it: every reader's request for its data comes
// through retrieveData (asking which types it has does not).
class CountedText : public QMimeData {
public:
    CountedText(std::shared_ptr<quint64> reads, std::shared_ptr<bool> readingOurselves)
        : reads_(std::move(reads)), readingOurselves_(std::move(readingOurselves)) {}

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType preferredType) const override {
        if (!*readingOurselves_) ++*reads_;
        return QMimeData::retrieveData(mimeType, preferredType);
    }

private:
    std::shared_ptr<quint64> reads_;
    std::shared_ptr<bool> readingOurselves_;
};

// Marks the program's own reads for the time of a scope.
class OwnRead {
public:
    explicit OwnRead(bool& flag) : flag_(flag), before_(flag) { flag_ = true; }
    ~OwnRead() { flag_ = before_; }
    OwnRead(const OwnRead&) = delete;
    OwnRead& operator=(const OwnRead&) = delete;

private:
    bool& flag_;
    bool before_;
};

}  // namespace

std::optional<QString> QtClipboard::text() const {
    OwnRead own(*readingOurselves_);
    QClipboard* clipboard = board();
    if (!clipboard) return std::nullopt;
    const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text();
}

void QtClipboard::setText(const QString& text) {
    auto reads = std::make_shared<quint64>(0);
    auto* data = new CountedText(reads, readingOurselves_);
    data->setText(text);
    setContent(data);
    reads_ = std::move(reads);
}

Clipboard::Snapshot QtClipboard::save() const {
    OwnRead own(*readingOurselves_);
    Snapshot snapshot;
    QClipboard* clipboard = board();
    if (!clipboard) return snapshot;
    const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
    if (!data) return snapshot;
    for (const QString& format : data->formats()) {
        snapshot.formats.emplace_back(format, data->data(format));
    }
    return snapshot;
}

void QtClipboard::restore(const Snapshot& snapshot) {
    QClipboard* clipboard = board();
    if (!clipboard) return;
    if (snapshot.isEmpty()) {
        clipboard->clear(QClipboard::Clipboard);
        ours_.clear();
        reads_.reset();
        return;
    }
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : snapshot.formats) data->setData(format, bytes);
    setContent(data);
}

std::optional<quint64> QtClipboard::textReads() const {
    // Once replaced by anyone, ours is no longer what is read.
    if (!reads_ || !ownsContent()) return quint64(0);
    return *reads_;
}

bool QtClipboard::ownsContent() const {
    QClipboard* clipboard = board();
    if (!clipboard || !ours_) return false;
    return clipboard->ownsClipboard() && clipboard->mimeData(QClipboard::Clipboard) == ours_.data();
}

void QtClipboard::setContent(QMimeData* data) {
    QClipboard* clipboard = board();
    if (!clipboard) {
        delete data;
        return;
    }
    clipboard->setMimeData(data, QClipboard::Clipboard);
    ours_ = data;
    reads_.reset();
}

}  // namespace pralo
