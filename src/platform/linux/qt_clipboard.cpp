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
}  // namespace

std::optional<QString> QtClipboard::text() const {
    QClipboard* clipboard = board();
    if (!clipboard) return std::nullopt;
    const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text();
}

void QtClipboard::setText(const QString& text) {
    auto* data = new QMimeData;
    data->setText(text);
    setContent(data);
}

Clipboard::Snapshot QtClipboard::save() const {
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
        return;
    }
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : snapshot.formats) data->setData(format, bytes);
    setContent(data);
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
}

}  // namespace pralo
