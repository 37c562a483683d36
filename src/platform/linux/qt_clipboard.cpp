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
    CountedText(std::shared_ptr<quint64> reads, std::shared_ptr<bool> readingOurselves,
                std::shared_ptr<std::function<bool()>> mayBePaste)
        : reads_(std::move(reads)),
          readingOurselves_(std::move(readingOurselves)),
          mayBePaste_(std::move(mayBePaste)) {}

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType preferredType) const override {
        if (!*readingOurselves_ && (!*mayBePaste_ || (*mayBePaste_)())) ++*reads_;
        return QMimeData::retrieveData(mimeType, preferredType);
    }

private:
    std::shared_ptr<quint64> reads_;
    std::shared_ptr<bool> readingOurselves_;
    std::shared_ptr<std::function<bool()>> mayBePaste_;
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

Clipboard::Snapshot snapshotOf(const QMimeData& data) {
    Clipboard::Snapshot snapshot;
    for (const QString& format : data.formats()) {
        snapshot.formats.emplace_back(format, data.data(format));
    }
    return snapshot;
}

}  // namespace

std::optional<Clipboard::Snapshot> QtClipboard::localContent() const {
    OwnRead own(*readingOurselves_);
    QClipboard* clipboard = board();
    // While Qt owns the clipboard its data is this process's own.
    if (!clipboard || !clipboard->ownsClipboard()) return std::nullopt;
    const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
    if (!data) return Snapshot{};
    return snapshotOf(*data);
}

QCoro::Task<Clipboard::TextRead> QtClipboard::readText(std::chrono::milliseconds deadline) {
    QClipboard* clipboard = board();
    const bool local = clipboard && clipboard->ownsClipboard();
    if (!local && foreign_.readText) co_return co_await foreign_.readText(deadline);
    // Ours, or a platform whose reads never wait on another program.
    TextRead result;
    OwnRead own(*readingOurselves_);
    const QMimeData* data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (data && data->hasText()) result.text = data->text();
    co_return result;
}

QCoro::Task<std::optional<Clipboard::Snapshot>> QtClipboard::readAll(
    std::chrono::milliseconds deadline) {
    if (auto local = localContent()) co_return local;
    if (foreign_.readAll) co_return co_await foreign_.readAll(deadline);
    QClipboard* clipboard = board();
    const QMimeData* data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    co_return data ? std::optional(snapshotOf(*data)) : Snapshot{};
}

void QtClipboard::setText(const QString& text) {
    auto reads = std::make_shared<quint64>(0);
    auto* data = new CountedText(reads, readingOurselves_, mayBePaste_);
    data->setText(text);
    setContent(data);
    reads_ = std::move(reads);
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

std::optional<QString> QtClipboard::ownText() const {
    if (!ownsContent()) return std::nullopt;
    OwnRead own(*readingOurselves_);
    return ours_->hasText() ? std::optional(ours_->text()) : std::nullopt;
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
