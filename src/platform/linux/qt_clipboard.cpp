/*
 * Puts text on the clipboard or the X primary selection through Qt and counts how often others
 * read it. setText wraps the text in a CountedText whose retrieveData bumps a shared Reads record,
 * unless the program is reading it itself (OwnRead sets the shared flag) or the read judge says
 * no. textReads and lastTextReadAt report that record only while ownsContent finds the exact
 * QMimeData set last still on the clipboard. Content another application holds goes to the foreign
 * reader when one is set, else to Qt.
 */
#include "platform/linux/qt_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "core/time_service.h"

namespace pralo {

namespace {

// Null without a QGuiApplication, and every caller then treats the clipboard as absent.
QClipboard* board() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance())
               ? QGuiApplication::clipboard()
               : nullptr;
}

// Text that counts who reads it: every reader's request for its data comes
// through retrieveData (asking which types it has does not).
class CountedText : public QMimeData {
public:
    // The pointers are shared so that they stay valid after the QtClipboard is gone while this
    // data is still on the clipboard.
    CountedText(std::shared_ptr<QtClipboard::Reads> reads, std::shared_ptr<bool> readingOurselves,
                std::shared_ptr<QtClipboard::ReadJudge> judge, quint64 number)
        : reads_(std::move(reads)),
          readingOurselves_(std::move(readingOurselves)),
          judge_(std::move(judge)),
          number_(number) {}

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType preferredType) const override {
        if (!*readingOurselves_) {
            if (*judge_) {
                (*judge_)(number_, [reads = reads_](bool counts) {
                    if (counts) reads->count();
                });
            } else {
                // With no judge set, or one cleared by the destructor, every outside read counts.
                reads_->count();
            }
        }
        return QMimeData::retrieveData(mimeType, preferredType);
    }

private:
    std::shared_ptr<QtClipboard::Reads> reads_;
    std::shared_ptr<bool> readingOurselves_;
    std::shared_ptr<QtClipboard::ReadJudge> judge_;
    quint64 number_;
};

QClipboard::Mode modeOf(int mode) {
    return static_cast<QClipboard::Mode>(mode);
}

bool owns(const QClipboard* clipboard, int mode) {
    return modeOf(mode) == QClipboard::Selection ? clipboard->ownsSelection()
                                                 : clipboard->ownsClipboard();
}

// Marks the program's own reads for the time of a scope.
class OwnRead {
public:
    // Restores the earlier value rather than false, so an inner mark does not end an outer one.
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

QtClipboard::QtClipboard() : QtClipboard(QClipboard::Clipboard) {
    QClipboard* clipboard = board();
    if (clipboard && clipboard->supportsSelection()) {
        // Only where Qt supports a selection, so primary() is null elsewhere.
        primary_.reset(new QtClipboard(QClipboard::Selection));
    }
}

QtClipboard::QtClipboard(int mode) : mode_(mode) {
    if (QClipboard* clipboard = board()) {
        changed_ =
            QObject::connect(clipboard, &QClipboard::changed, [this](QClipboard::Mode changed) {
                // Qt signals changes of every mode; only this instance's mode is counted.
                if (changed == modeOf(mode_)) ++changes_;
            });
    }
}

QtClipboard::~QtClipboard() {
    QObject::disconnect(changed_);
    // Our text may stay on the clipboard after us; its reads ask no judge
    // that may be gone with us.
    *judge_ = nullptr;
}

std::optional<Clipboard::Snapshot> QtClipboard::localContent() const {
    OwnRead own(*readingOurselves_);
    QClipboard* clipboard = board();
    // While Qt owns the clipboard its data is this process's own.
    if (!clipboard || !owns(clipboard, mode_)) return std::nullopt;
    const QMimeData* data = clipboard->mimeData(modeOf(mode_));
    // Owned but holding no data: an empty snapshot, unlike nullopt, which means someone else owns
    // it.
    if (!data) return Snapshot{};
    return snapshotOf(*data);
}

QCoro::Task<Clipboard::TextRead> QtClipboard::readText(std::chrono::milliseconds deadline) {
    QClipboard* clipboard = board();
    const bool local = clipboard && owns(clipboard, mode_);
    if (!local && foreign_.readText) co_return co_await foreign_.readText(deadline);
    // Ours, or a platform whose reads never wait on another program.
    TextRead result;
    OwnRead own(*readingOurselves_);
    const QMimeData* data = clipboard ? clipboard->mimeData(modeOf(mode_)) : nullptr;
    if (data && data->hasText()) result.text = data->text();
    co_return result;
}

QCoro::Task<std::optional<Clipboard::Snapshot>> QtClipboard::readAll(
    std::chrono::milliseconds deadline) {
    co_return co_await readAllInto(deadline, nullptr);
}

QCoro::Task<std::optional<Clipboard::Snapshot>> QtClipboard::readAllInto(
    std::chrono::milliseconds deadline, std::shared_ptr<Snapshot> arrived) {
    // Own content is taken first without asking anyone; only otherwise does the foreign reader or
    // Qt read.
    std::optional<Snapshot> all = localContent();
    if (!all && foreign_.readAll) {
        all = co_await foreign_.readAll(deadline, arrived);
    } else if (!all) {
        QClipboard* clipboard = board();
        const QMimeData* data = clipboard ? clipboard->mimeData(modeOf(mode_)) : nullptr;
        all = data ? snapshotOf(*data) : Snapshot{};
    }
    // Whichever branch produced the snapshot, arrived ends up holding the final one.
    if (all && arrived) *arrived = *all;
    co_return all;
}

void QtClipboard::setText(const QString& text) {
    auto reads = std::make_shared<Reads>();
    // Numbers start at 1: the first setText asks the judge about text 1.
    auto* data = new CountedText(reads, readingOurselves_, judge_, ++texts_);
    data->setText(text);
    setContent(data);
    // After setContent, because setContent resets reads_; assigned before it, this text's record
    // would be dropped and its reads never reported.
    reads_ = std::move(reads);
}

void QtClipboard::restore(const Snapshot& snapshot) {
    QClipboard* clipboard = board();
    if (!clipboard) return;
    // An empty snapshot clears the mode and forgets ours_ and reads_, so ownsContent turns false.
    if (snapshot.isEmpty()) {
        clipboard->clear(modeOf(mode_));
        ours_.clear();
        reads_.reset();
        return;
    }
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : snapshot.formats) data->setData(format, bytes);
    // Restored data is a plain QMimeData, and setContent drops reads_, so textReads reports 0 for
    // it.
    setContent(data);
}

std::optional<quint64> QtClipboard::textReads() const {
    // Once replaced by anyone, ours is no longer what is read.
    if (!reads_ || !ownsContent()) return quint64(0);
    return reads_->counted;
}

std::optional<std::chrono::nanoseconds> QtClipboard::lastTextReadAt() const {
    if (!reads_ || !ownsContent()) return std::nullopt;
    return reads_->last;
}

void QtClipboard::Reads::count() {
    ++counted;
    last = TimeService::shared().monotonic();
}

std::optional<quint64> QtClipboard::changeCount() const {
    // Without a connection, made only when a clipboard existed at construction, the count is
    // unknown rather than 0.
    if (!changed_) return std::nullopt;
    return changes_;
}

bool QtClipboard::ownsContent() const {
    QClipboard* clipboard = board();
    if (!clipboard || !ours_) return false;
    // Owning the mode is not enough: the program's own text fields may have copied since, so the
    // data must still be ours_, which turns null once QClipboard deletes it.
    return owns(clipboard, mode_) && clipboard->mimeData(modeOf(mode_)) == ours_.data();
}

std::optional<QString> QtClipboard::ownText() const {
    if (!ownsContent()) return std::nullopt;
    // Our own read of the text, so it is not counted as a paste.
    OwnRead own(*readingOurselves_);
    return ours_->hasText() ? std::optional(ours_->text()) : std::nullopt;
}

void QtClipboard::setContent(QMimeData* data) {
    QClipboard* clipboard = board();
    if (!clipboard) {
        // With no clipboard nothing takes ownership of the data, so it is deleted here and ours_
        // stays as it was.
        delete data;
        return;
    }
    clipboard->setMimeData(data, modeOf(mode_));
    ours_ = data;
    reads_.reset();
}

}  // namespace pralo
