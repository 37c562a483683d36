#pragma once

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>

namespace pralo::test {

// Whether a text box shows its text from its left inset: it has no room to
// scroll sideways, has not scrolled, and its first character starts inside
// it. `Box` is a QPlainTextEdit or a QTextEdit.
template <typename Box>
testing::AssertionResult startsAtItsInset(Box* box) {
    QScrollBar* sideways = box->horizontalScrollBar();
    const int firstCharacter = box->cursorRect(QTextCursor(box->document())).left();
    if (sideways->value() == 0 && sideways->maximum() == 0 && firstCharacter >= 0) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "scrolled " << sideways->value() << " of " << sideways->maximum()
           << ", first character at x " << firstCharacter;
}

// Types `text` at the box's end key by key, as a person does, checking after
// every key that the box still starts at its inset.
template <typename Box>
void typeKeepingInset(Box* box, const QString& text) {
    box->setFocus();
    box->moveCursor(QTextCursor::End);
    for (QChar c : text) {
        if (c == QLatin1Char('\n')) {
            QTest::keyClick(box, Qt::Key_Return);
        } else {
            QTest::keyClicks(box, QString(c));
        }
        ASSERT_TRUE(startsAtItsInset(box)) << "after typing " << box->toPlainText().size();
    }
}

// Pastes `text` at the box's end a word at a time, checking after every paste
// that the box still starts at its inset.
template <typename Box>
void pasteKeepingInset(Box* box, const QString& text) {
    box->setFocus();
    for (const QString& word : text.split(QLatin1Char(' '))) {
        QGuiApplication::clipboard()->setText(word + QLatin1Char(' '));
        box->moveCursor(QTextCursor::End);
        box->paste();
        ASSERT_TRUE(startsAtItsInset(box)) << "after pasting " << box->toPlainText().size();
    }
}

}  // namespace pralo::test
