#pragma once

// The keyboard as a person uses it on the Meeting tab: keys pressed where the
// focus is, and Tab until a control has it.
#include <QApplication>
#include <QTest>

namespace pralo::test {

inline QWidget* focusedWidget() {
    return QApplication::focusWidget();
}

// A key pressed where the keyboard is (else on `fallback`).
inline void pressKey(QWidget* fallback, Qt::Key key,
                     Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(focusedWidget() ? focusedWidget() : fallback, key, modifiers);
    QCoreApplication::processEvents();
}

// Presses Tab until `target` has the focus; whether it got it.
inline bool tabTo(QWidget* root, const QWidget* target) {
    for (int i = 0; i < 40 && focusedWidget() != target; ++i) pressKey(root, Qt::Key_Tab);
    return focusedWidget() == target;
}

}  // namespace pralo::test
