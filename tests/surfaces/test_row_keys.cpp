// The keys of a list walked row by row, and where each takes the keyboard.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include "surfaces/row_keys.h"

namespace pralo {
namespace {

// rowKeyOf maps a key press to a RowKey. The keypad modifier is ignored on Down and Enter, and
// Ctrl turns C into Copy. Ctrl, Shift or Alt on an arrow or Return gives None, as do a plain
// letter, Tab and Backtab.
TEST(RowKeys, EachKeyAsksForOneThingAndModifiedArrowsAreLeftAlone) {
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        RowKey expected;
    } cases[] = {
        {Qt::Key_Up, Qt::NoModifier, RowKey::Previous},
        {Qt::Key_Down, Qt::NoModifier, RowKey::Next},
        {Qt::Key_Down, Qt::KeypadModifier, RowKey::Next},
        {Qt::Key_PageUp, Qt::NoModifier, RowKey::PageUp},
        {Qt::Key_PageDown, Qt::NoModifier, RowKey::PageDown},
        {Qt::Key_Home, Qt::NoModifier, RowKey::First},
        {Qt::Key_End, Qt::NoModifier, RowKey::Last},
        {Qt::Key_Left, Qt::NoModifier, RowKey::PartBack},
        {Qt::Key_Right, Qt::NoModifier, RowKey::PartOn},
        {Qt::Key_Return, Qt::NoModifier, RowKey::Enter},
        {Qt::Key_Enter, Qt::KeypadModifier, RowKey::Enter},
        {Qt::Key_Space, Qt::NoModifier, RowKey::Space},
        {Qt::Key_C, Qt::ControlModifier, RowKey::Copy},
        // Tab moves on to the next control; letters, and arrows with a
        // modifier, belong to someone else.
        {Qt::Key_Tab, Qt::NoModifier, RowKey::None},
        {Qt::Key_Backtab, Qt::ShiftModifier, RowKey::None},
        {Qt::Key_C, Qt::NoModifier, RowKey::None},
        {Qt::Key_Down, Qt::ControlModifier, RowKey::None},
        {Qt::Key_Down, Qt::ShiftModifier, RowKey::None},
        {Qt::Key_Left, Qt::AltModifier, RowKey::None},
        {Qt::Key_Return, Qt::ControlModifier, RowKey::None},
    };
    for (const auto& c : cases) {
        // Each failure is labelled with its key sequence text, such as Ctrl+C.
        SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        EXPECT_EQ(rowKeyOf(&event), c.expected);
    }
}

// A RowSpot is a row index and a part index: part -1 means the row itself and 0 upward its
// buttons. rows is the list length and parts the current row's button count. Up, Down, Home and
// End always return part -1.
TEST(RowKeys, ArrowsHomeAndEndMoveTheSpotWithinTheListAndItsRow) {
    const struct {
        const char* name;
        RowSpot from;
        RowKey key;
        int rows;
        int parts;
        RowSpot expected;
    } cases[] = {
        {"down", {2, -1}, RowKey::Next, 5, 1, {3, -1}},
        {"up", {2, -1}, RowKey::Previous, 5, 1, {1, -1}},
        {"down from a button leaves it", {2, 0}, RowKey::Next, 5, 2, {3, -1}},
        {"up from a button leaves it", {2, 1}, RowKey::Previous, 5, 2, {1, -1}},
        {"down at the end stays", {4, -1}, RowKey::Next, 5, 1, {4, -1}},
        {"up at the top stays", {0, -1}, RowKey::Previous, 5, 1, {0, -1}},
        {"home", {3, 0}, RowKey::First, 5, 1, {0, -1}},
        {"end", {1, -1}, RowKey::Last, 5, 1, {4, -1}},
        {"right to the first button", {2, -1}, RowKey::PartOn, 5, 2, {2, 0}},
        {"right to the next button", {2, 0}, RowKey::PartOn, 5, 2, {2, 1}},
        {"right stops at the last button", {2, 1}, RowKey::PartOn, 5, 2, {2, 1}},
        {"right without buttons stays on the row", {2, -1}, RowKey::PartOn, 5, 0, {2, -1}},
        {"left back to the row", {2, 0}, RowKey::PartBack, 5, 2, {2, -1}},
        {"left on the row stays", {2, -1}, RowKey::PartBack, 5, 2, {2, -1}},
        {"a button gone: left from past the end", {2, 3}, RowKey::PartBack, 5, 2, {2, 1}},
        {"a button gone: other keys keep what is left", {2, 1}, RowKey::Enter, 5, 1, {2, 0}},
        {"a button gone: none left", {2, 0}, RowKey::Space, 5, 0, {2, -1}},
        {"no row yet: the first", {-1, -1}, RowKey::Next, 5, 1, {0, -1}},
        {"past a list that shrank: the first", {7, -1}, RowKey::Previous, 5, 1, {0, -1}},
        {"an empty list has no spot", {2, -1}, RowKey::Next, 0, 0, {-1, -1}},
    };
    // A stale part is brought within the parts left: from part 3 with 2 parts, Left gives part 1,
    // and with none left the result is -1. A row of -1 or past the end goes to row 0 for Next and
    // Previous alike, and an empty list gives -1, -1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RowSpot got = stepRowSpot(c.from, c.key, c.rows, c.parts);
        EXPECT_EQ(got.row, c.expected.row);
        EXPECT_EQ(got.part, c.expected.part);
    }
}

}  // namespace
}  // namespace pralo
