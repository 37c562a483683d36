#pragma once

class QKeyEvent;

namespace pralo {

// The keys of a list whose rows the keyboard walks through, one row at a time:
// the arrows up and down, a page, the first and last row; left and right
// across the buttons painted in a row; Enter and Space on what is current;
// Copy.
enum class RowKey {
    None,
    Previous,
    Next,
    PageUp,
    PageDown,
    First,
    Last,
    PartBack,
    PartOn,
    Enter,
    Space,
    Copy,
};

// What a key press asks of such a list; None for a key it leaves alone
// (Tab moves on to the next control, a letter goes to the window).
RowKey rowKeyOf(const QKeyEvent* event);

// Where the keyboard is in the list: a row and, in it, one of the buttons
// painted there (-1: the row itself).
struct RowSpot {
    int row = -1;
    int part = -1;
    friend bool operator==(const RowSpot&, const RowSpot&) = default;
};

// Where an arrow, Home or End takes the keyboard from `from` in a list of
// `rowCount` rows whose current row has `partCount` buttons. Up and down
// leave the buttons for the row itself; right goes on to the row's buttons
// and stops at its last, left goes back to the row. The list's ends hold
// the spot. Keys that do not move it leave it as it is. A spot outside the
// list comes back to the first row.
RowSpot stepRowSpot(RowSpot from, RowKey key, int rowCount, int partCount);

}  // namespace pralo
