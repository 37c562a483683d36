#include <gtest/gtest.h>

#include <memory>

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include "support/ink_colour.h"
#include "support/layout_activity.h"
#include "support/screenshots.h"
#include "support/sideways_scroll.h"
#include "surfaces/overlay_scroll_bar.h"

using namespace std::chrono_literals;
using namespace pralo;
using namespace pralo::test;

namespace {

const OverlayScrollBarLook kLook{QColor(0, 0, 0, 56), QColor(0, 0, 0, 102)};

// Terms joined as a dictionary box shows them, `count` of them.
QString joinedTerms(int count) {
    static const QStringList words = {
        "habeas corpus", "voir dire", "estoppel", "Kubernetes",
        "res judicata",  "camelCase", "laches",   "subpoena duces tecum",
        "PostgreSQL",    "idempotent"};
    QStringList terms;
    for (int i = 0; i < count; ++i) terms << words[i % words.size()];
    return terms.join(QStringLiteral(", "));
}

// A box of fixed height in a frame of the given width, on screen.
struct FixedBox {
    std::unique_ptr<QWidget> frame = std::make_unique<QWidget>();
    QAbstractScrollArea* box = nullptr;

    template <typename Box>
    static FixedBox make(int width, int height, int pixelSize, const QString& text) {
        FixedBox made;
        auto* layout = new QVBoxLayout(made.frame.get());
        layout->setContentsMargins(8, 8, 8, 8);
        auto* box = new Box(made.frame.get());
        QFont font = box->font();
        font.setPixelSize(pixelSize);
        box->setFont(font);
        box->setFrameShape(QFrame::NoFrame);
        box->document()->setDocumentMargin(0);
        makeSteadyTextBox(box, kLook);
        box->setPlainText(text);
        box->setFixedHeight(height);
        layout->addWidget(box);
        made.frame->resize(width, height + 16);
        made.frame->show();
        made.box = box;
        return made;
    }

    QScrollBar* overlay() const { return box->findChild<QScrollBar*>("overlayScrollBar"); }
};

// Boxes whose text sits around the point where it stops fitting, at several
// widths and sizes of type: none of them keeps laying itself out, and each
// shows its indicator exactly when there is something to scroll.
TEST(SteadyTextBox, NoFixedHeightBoxKeepsLayingItselfOut) {
    LayoutActivity activity;
    std::vector<FixedBox> boxes;
    for (int width : {200, 330, 424, 520, 760, 1000}) {
        for (int pixelSize : {11, 12, 14}) {
            for (int terms : {1, 8, 12, 16, 19, 24, 29, 60}) {
                boxes.push_back(
                    FixedBox::make<QPlainTextEdit>(width, 56, pixelSize, joinedTerms(terms)));
                boxes.push_back(
                    FixedBox::make<QTextEdit>(width, 56, pixelSize, joinedTerms(terms)));
            }
        }
    }
    for (const FixedBox& made : boxes) activity.watch(made.frame.get());
    activity.settleThenCount(15s, 500ms);
    EXPECT_EQ(activity.showsAndHides, 0);
    EXPECT_EQ(activity.layoutRequests, 0);

    int scrolling = 0;
    for (const FixedBox& made : boxes) {
        QScrollBar* inner = made.box->verticalScrollBar();
        ASSERT_TRUE(made.overlay());
        EXPECT_FALSE(inner->isVisible());
        EXPECT_FALSE(made.box->horizontalScrollBar()->isVisible());
        EXPECT_EQ(made.overlay()->isVisible(), inner->maximum() > inner->minimum());
        // The text is laid out in the same width, bar or not: the box's
        // width less the indicator's lane.
        EXPECT_EQ(made.box->viewport()->width(), made.box->width() - made.overlay()->width() - 4);
        if (made.overlay()->isVisible()) ++scrolling;
    }
    EXPECT_GT(scrolling, 0) << "some of the texts overflow their box";
    EXPECT_LT(scrolling, int(boxes.size())) << "some fit";
}

// The indicator drives the box and follows it; a text that grows past the box
// and shrinks back shows it and hides it again.
TEST(SteadyTextBox, TheIndicatorScrollsTheBoxAndFollowsItsText) {
    FixedBox made = FixedBox::make<QPlainTextEdit>(300, 56, 12, joinedTerms(2));
    QCoreApplication::processEvents();
    ASSERT_TRUE(made.overlay());
    EXPECT_FALSE(made.overlay()->isVisible());

    auto* edit = static_cast<QPlainTextEdit*>(made.box);
    edit->setPlainText(joinedTerms(60));
    QCoreApplication::processEvents();
    EXPECT_TRUE(made.overlay()->isVisible());
    EXPECT_EQ(made.overlay()->maximum(), edit->verticalScrollBar()->maximum());
    made.overlay()->setValue(made.overlay()->maximum());
    EXPECT_EQ(edit->verticalScrollBar()->value(), edit->verticalScrollBar()->maximum());
    edit->verticalScrollBar()->setValue(0);
    EXPECT_EQ(made.overlay()->value(), 0);
    // It lies on the box's right edge, in the lane beside the text.
    EXPECT_EQ(made.overlay()->geometry().right(), made.box->width() - 3);

    edit->setPlainText(joinedTerms(2));
    QCoreApplication::processEvents();
    EXPECT_FALSE(made.overlay()->isVisible());
}

// `count` numbered lines of terms, one per line.
QString termLines(int first, int count) {
    QStringList lines;
    for (int i = first; i < first + count; ++i) lines << QStringLiteral("Term number %1").arg(i);
    return lines.join(QLatin1Char('\n'));
}

// What moves a box by itself: it keeps its cursor in view.
template <typename Box>
void followCursor(Box* box, const char* how) {
    const QString step = QString::fromLatin1(how);
    box->setFocus();
    if (step == "paste 30 lines") {
        box->moveCursor(QTextCursor::End);
        QGuiApplication::clipboard()->setText(termLines(1, 30));
        box->paste();
    } else if (step == "type 4 lines") {
        for (int i = 31; i <= 34; ++i) {
            QTest::keyClick(box, Qt::Key_Return);
            QTest::keyClicks(box, QStringLiteral("Term number %1").arg(i));
        }
    } else if (step == "go to the start") {
        QTest::keyClick(box, Qt::Key_Home, Qt::ControlModifier);
    } else if (step == "go to the end") {
        QTest::keyClick(box, Qt::Key_End, Qt::ControlModifier);
    } else if (step == "page up") {
        QTest::keyClick(box, Qt::Key_PageUp);
    }
    QCoreApplication::processEvents();
}

// A box that follows its cursor moves its own bar, a plain text box without
// a signal; the indicator shows where the box is after every such move, in
// either kind of box, with no wheel turned.
TEST(SteadyTextBox, TheIndicatorFollowsTheBoxWhereverTheCursorTakesIt) {
    const struct {
        const char* how;
        bool atEnd;  // the box shows its end afterwards; else its start or a middle
    } steps[] = {{"paste 30 lines", true},
                 {"type 4 lines", true},
                 {"go to the start", false},
                 {"go to the end", true},
                 {"page up", false}};
    for (bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain" : "rich");
        FixedBox made = plain ? FixedBox::make<QPlainTextEdit>(300, 72, 12, QString())
                              : FixedBox::make<QTextEdit>(300, 72, 12, QString());
        QCoreApplication::processEvents();
        for (const auto& step : steps) {
            SCOPED_TRACE(step.how);
            if (plain) {
                followCursor(static_cast<QPlainTextEdit*>(made.box), step.how);
            } else {
                followCursor(static_cast<QTextEdit*>(made.box), step.how);
            }
            QScrollBar* inner = made.box->verticalScrollBar();
            ASSERT_GT(inner->maximum(), 0) << "the text overflows the box";
            EXPECT_EQ(inner->value() == inner->maximum(), step.atEnd) << "the box moved";
            ASSERT_TRUE(made.overlay()->isVisible());
            EXPECT_EQ(made.overlay()->maximum(), inner->maximum());
            EXPECT_EQ(made.overlay()->value(), inner->value())
                << "the indicator shows " << made.overlay()->value() << " of "
                << made.overlay()->maximum() << ", the box is at " << inner->value();
            if (plain && QLatin1String(step.how) == QLatin1String("type 4 lines")) {
                saveScreenshot(made.frame.get(), QStringLiteral("surfaces"),
                               QStringLiteral("steady_text_box_followed_cursor"));
            }
        }
    }
}

// A full line ends left of the indicator, in either kind of box, at any size
// of type: nothing of the text lies under it.
TEST(SteadyTextBox, TextEndsLeftOfTheIndicator) {
    // Narrow letters without a space fill every line up to the last pixels
    // the text may take.
    const QString fill = QString(600, QLatin1Char('i'));
    for (int pixelSize : {11, 12, 14}) {
        for (bool plain : {true, false}) {
            SCOPED_TRACE(QStringLiteral("%1 px, %2")
                             .arg(pixelSize)
                             .arg(plain ? "plain" : "rich")
                             .toStdString());
            FixedBox made = plain ? FixedBox::make<QPlainTextEdit>(300, 56, pixelSize, fill)
                                  : FixedBox::make<QTextEdit>(300, 56, pixelSize, fill);
            QCoreApplication::processEvents();
            ASSERT_TRUE(made.overlay()->isVisible());
            QWidget* viewport = made.box->viewport();
            const int textRight = viewport->x() + rightmostInk(viewport->grab().toImage());
            EXPECT_GT(textRight, made.box->width() / 2) << "the text was drawn";
            EXPECT_LT(textRight, made.overlay()->geometry().left());
        }
    }
}

// A word wider than the box breaks inside itself instead of asking for a
// horizontal bar; a box that already breaks anywhere keeps that.
TEST(SteadyTextBox, LongWordsBreakInsideTheBox) {
    const struct {
        const char* name;
        QTextOption::WrapMode before;
        QTextOption::WrapMode after;
    } cases[] = {
        {"word wrap", QTextOption::WordWrap, QTextOption::WrapAtWordBoundaryOrAnywhere},
        {"no wrap", QTextOption::NoWrap, QTextOption::WrapAtWordBoundaryOrAnywhere},
        {"anywhere", QTextOption::WrapAnywhere, QTextOption::WrapAnywhere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTextEdit edit;
        edit.setWordWrapMode(c.before);
        edit.setLineWrapMode(QTextEdit::NoWrap);
        makeSteadyTextBox(&edit, kLook);
        EXPECT_EQ(edit.wordWrapMode(), c.after);
        EXPECT_EQ(edit.lineWrapMode(), QTextEdit::WidgetWidth);
        EXPECT_EQ(edit.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(edit.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }
}

// The ways text comes into a box.
enum class Entry { Typed, Pasted, Replaced };

// Brings `text` into the box the given way, then leaves it as a person does
// and scrolls back to the top.
template <typename Box>
void enter(Box* box, Entry entry, const QString& text) {
    switch (entry) {
        case Entry::Typed:
            typeKeepingInset(box, text);
            break;
        case Entry::Pasted:
            pasteKeepingInset(box, text);
            break;
        case Entry::Replaced:
            box->setPlainText(text);
            break;
    }
    QCoreApplication::processEvents();
    box->clearFocus();
    box->verticalScrollBar()->setValue(0);
    EXPECT_TRUE(startsAtItsInset(box));
}

// A steady box never scrolls sideways: long lines typed key by key, pasted
// piece by piece or put in whole start at the box's left inset, in boxes of
// many widths (so that lines end at every distance from the right edge), in
// either kind of box.
TEST(SteadyTextBox, NoLineTypedPastedOrPutInScrollsTheBoxSideways) {
    // Terms, then a word of narrow letters longer than a line, which fills
    // lines to their last pixel.
    const QString text = joinedTerms(16) + QLatin1Char(' ') + QString(90, QLatin1Char('i'));
    const struct {
        const char* name;
        Entry entry;
    } entries[] = {{"typed", Entry::Typed}, {"pasted", Entry::Pasted}, {"put in", Entry::Replaced}};
    for (const auto& e : entries) {
        for (int width = 240; width < 300; width += 3) {
            for (bool plain : {true, false}) {
                SCOPED_TRACE(QStringLiteral("%1, %2 px, %3")
                                 .arg(e.name)
                                 .arg(width)
                                 .arg(plain ? "plain" : "rich")
                                 .toStdString());
                if (plain) {
                    FixedBox made = FixedBox::make<QPlainTextEdit>(width, 56, 12, QString());
                    enter(static_cast<QPlainTextEdit*>(made.box), e.entry, text);
                } else {
                    FixedBox made = FixedBox::make<QTextEdit>(width, 56, 12, QString());
                    enter(static_cast<QTextEdit*>(made.box), e.entry, text);
                }
            }
        }
    }
}

}  // namespace
