/*
 * Turns key presses into list-navigation keys and works out where each key moves the keyboard's
 * spot. rowKeyOf classifies a QKeyEvent, and stepRowSpot applies the result, keeping the row
 * inside the list and the part inside the current row's buttons.
 */
#include "surfaces/row_keys.h"

#include <algorithm>

#include <QKeyEvent>
#include <QKeySequence>

namespace pralo {

RowKey rowKeyOf(const QKeyEvent* event) {
    // Copy is checked before the modifier test, because its shortcut carries a modifier.
    if (event->matches(QKeySequence::Copy)) return RowKey::Copy;
    // With Control, Alt or the Super key the arrows belong to the window or
    // the desktop; Shift is left alone as well (it selects, elsewhere).
    if (event->modifiers() & ~Qt::KeypadModifier) return RowKey::None;
    switch (event->key()) {
        case Qt::Key_Up:
            return RowKey::Previous;
        case Qt::Key_Down:
            return RowKey::Next;
        case Qt::Key_PageUp:
            return RowKey::PageUp;
        case Qt::Key_PageDown:
            return RowKey::PageDown;
        case Qt::Key_Home:
            return RowKey::First;
        case Qt::Key_End:
            return RowKey::Last;
        case Qt::Key_Left:
            return RowKey::PartBack;
        case Qt::Key_Right:
            return RowKey::PartOn;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return RowKey::Enter;
        case Qt::Key_Space:
            return RowKey::Space;
        default:
            return RowKey::None;
    }
}

RowSpot stepRowSpot(RowSpot from, RowKey key, int rowCount, int partCount) {
    if (rowCount <= 0) return {};
    // For example, a spot on row 7 after the list has shrunk to 5 rows goes back to {0,-1},
    // whatever the key.
    if (from.row < 0 || from.row >= rowCount) return {0, -1};
    switch (key) {
        case RowKey::Previous:
            return {std::max(0, from.row - 1), -1};
        case RowKey::Next:
            return {std::min(rowCount - 1, from.row + 1), -1};
        case RowKey::First:
            return {0, -1};
        case RowKey::Last:
            return {rowCount - 1, -1};
        case RowKey::PartBack:
            // The part is clamped before the step. With 3 buttons, part 4 gives min(4,3)-1 = 2,
            // the last button; part 0 gives -1, the row itself; and -1 stays at -1.
            return {from.row, std::max(-1, std::min(from.part, partCount) - 1)};
        case RowKey::PartOn:
            // With no buttons partCount-1 is -1, so the spot stays on the row itself.
            return {from.row, std::min(partCount - 1, from.part + 1)};
        default:
            // PageUp, PageDown, Enter, Space, Copy and None keep the row and only pull an
            // out-of-range part back to the last button, or to -1 when there are none.
            return {from.row, std::min(from.part, partCount - 1)};
    }
}

}  // namespace pralo
