/*
 * Plays a text field's side of synthetic keys and the clipboard. The injector records each chord
 * and turns Shift+Left and Paste into edits of the field's text, cursor and anchor. The board
 * keeps the clipboard content and counts the field's reads for the test. A selection spans from
 * the lesser to the greater of cursor and anchor, so either order works.
 */
#include "support/fake_text_field.h"

#include <QTextBoundaryFinder>

#include "core/time_service.h"

namespace pralo::test {

FakeTextField::FakeTextField(QString content) {
    setText(content);
}

void FakeTextField::setText(const QString& content) {
    text_ = content;
    // Cursor and anchor both at the end: nothing is selected, and inserted text goes after the old
    // text.
    cursor_ = anchor_ = text_.size();
}

void FakeTextField::select(qsizetype anchor, qsizetype cursor) {
    anchor_ = anchor;
    cursor_ = cursor;
}

FocusedElement FakeTextField::asFocusedElement() const {
    const qsizetype from = std::min(cursor_, anchor_);
    const qsizetype to = std::max(cursor_, anchor_);
    FocusedElement element;
    element.value = text_;
    element.role = FocusedRole::TextArea;
    element.selectedText = selectedText();
    // The text on each side of the selection, e.g. "hello" with anchor 1 and cursor 3 gives "h"
    // and "lo".
    element.atCursor = TextAtCursor{text_.left(from), text_.mid(to)};
    element.application = QStringLiteral("editor");
    return element;
}

QString FakeTextField::selectedText() const {
    const qsizetype from = std::min(cursor_, anchor_);
    return text_.mid(from, std::max(cursor_, anchor_) - from);
}

void FakeTextField::shiftLeft() {
    if (cursor_ == 0) return;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text_);
    finder.setPosition(cursor_);
    // toPreviousBoundary gives -1 when there is none, clamped to 0 here. Only the cursor moves and
    // the anchor stays, so the selection grows back one grapheme.
    const qsizetype previous = finder.toPreviousBoundary();
    cursor_ = previous < 0 ? 0 : previous;
}

void FakeTextField::paste() {
    if (!takesText) return;
    clipboard.read();
    if (insertsLater) {
        // The delayed insert reads the clipboard again, so content restored between the keys and
        // the insert is what lands. The lambda captures this, so the field must outlive the timer.
        TimeService::shared().singleShot(*insertsLater, [this] {
            clipboard.read();
            insert(clipboard.text().value_or(QString()));
        });
        return;
    }
    insert(clipboard.text().value_or(QString()));
}

void FakeTextField::insert(const QString& inserted) {
    const qsizetype from = std::min(cursor_, anchor_);
    // Replaces the selection, e.g. "hello" with 1..3 selected and "XY" inserted gives "hXYlo",
    // with the cursor at 3.
    text_.replace(from, std::max(cursor_, anchor_) - from, inserted);
    cursor_ = anchor_ = from + inserted.size();
}

bool FakeTextField::Injector::pressChord(KeyChord chord) {
    if (failing) return false;
    if (onPress) onPress(chord);
    sent.append(chord);
    if (chord == KeyChord::ShiftLeft) field_.shiftLeft();
    if (chord == KeyChord::Paste) field_.paste();
    return true;
}

bool FakeTextField::Injector::releaseChord(KeyChord) {
    return !failing;
}

void FakeTextField::Board::read() {
    // A read counts only while the board holds setText's text; restored or absent content is never
    // counted.
    if (!holdsText_) return;
    ++reads_;
    lastRead_ = TimeService::shared().monotonic();
}

Clipboard::Snapshot FakeTextField::Board::save() const {
    Snapshot snapshot;
    if (content_) snapshot.formats.emplace_back(QStringLiteral("text/plain"), content_->toUtf8());
    return snapshot;
}

void FakeTextField::Board::restore(const Snapshot& snapshot) {
    // Restoring drops holdsText_, so later reads go uncounted, and it counts as one change of
    // hands.
    content_.reset();
    holdsText_ = false;
    ++changes_;
    for (const auto& [type, data] : snapshot.formats) {
        if (type == QStringLiteral("text/plain")) content_ = QString::fromUtf8(data);
    }
}

}  // namespace pralo::test
