#pragma once

#include <QColor>

class QAbstractScrollArea;
class QPlainTextEdit;
class QScrollBar;
class QTextEdit;

namespace pralo {

struct OverlayScrollBarLook {
    QColor handle;
    QColor hover;
    int width = 8;  // the bar's own width; the handle is 2 narrower
};

// Turns both of the area's own scroll bars off for good and lays a slim
// vertical indicator over the right edge of its content instead. The
// indicator shows only while there is something to scroll, and its showing or
// hiding never changes the width the content is laid out in: an area whose
// height does not follow its content cannot flip between laying out with and
// without a bar. Scrolling by wheel, keys and cursor is unchanged.
QScrollBar* addOverlayScrollBar(QAbstractScrollArea* area, const OverlayScrollBarLook& look);

// A text box whose height does not follow its text: lines wrap at the box's
// width less the indicator's lane (inside a word only when the word alone is
// wider), so nothing needs a horizontal bar and no text lies under the
// indicator; it never scrolls sideways, so every line starts at its left
// inset, and it scrolls down with the overlay indicator above.
void makeSteadyTextBox(QPlainTextEdit* box, const OverlayScrollBarLook& look);
void makeSteadyTextBox(QTextEdit* box, const OverlayScrollBarLook& look);

}  // namespace pralo
