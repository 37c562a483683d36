#include "surfaces/overlay_scroll_bar.h"

#include <algorithm>
#include <functional>

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextEdit>

namespace pralo {

namespace {

constexpr int kEdgeGap = 2;

class OverlayScrollBar : public QScrollBar {
public:
    OverlayScrollBar(QAbstractScrollArea* area, const OverlayScrollBarLook& look)
        : QScrollBar(Qt::Vertical, area), area_(area), width_(look.width) {
        setObjectName(QStringLiteral("overlayScrollBar"));
        setStyleSheet(QStringLiteral(
                          "QScrollBar:vertical { background: transparent; width: %3px; margin: 0; }"
                          "QScrollBar::handle:vertical { background: %1; border-radius: 3px;"
                          " min-height: 28px; margin: 0 1px; }"
                          "QScrollBar::handle:vertical:hover { background: %2; }"
                          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical"
                          " { height: 0; border: none; background: transparent; }"
                          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical"
                          " { background: transparent; }")
                          .arg(look.handle.name(QColor::HexArgb), look.hover.name(QColor::HexArgb))
                          .arg(look.width));
        // The area's own bars would take width from the content whenever they
        // appear, which makes the content's height change with them.
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QScrollBar* inner = area->verticalScrollBar();
        connect(inner, &QScrollBar::rangeChanged, this, [this, inner](int min, int max) {
            setPageStep(inner->pageStep());
            setSingleStep(inner->singleStep());
            setRange(min, max);
            showWhenScrollable();
        });
        connect(inner, &QScrollBar::valueChanged, this, &QScrollBar::setValue);
        connect(this, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
        setRange(inner->minimum(), inner->maximum());
        setValue(inner->value());
        showWhenScrollable();
        area->installEventFilter(this);
        place();
    }

    // Takes the area's own bar's range, page and position where they differ.
    void followInner() {
        const QScrollBar* inner = area_->verticalScrollBar();
        if (pageStep() != inner->pageStep()) setPageStep(inner->pageStep());
        if (singleStep() != inner->singleStep()) setSingleStep(inner->singleStep());
        if (minimum() != inner->minimum() || maximum() != inner->maximum()) {
            setRange(inner->minimum(), inner->maximum());
            showWhenScrollable();
        }
        if (value() != inner->value()) setValue(inner->value());
    }

    // The content is laid out beside the indicator's lane instead of under
    // it, so no text ends beneath the indicator. The lane is there whether the
    // indicator shows or not, which keeps the content's width steady.
    void keepContentOutOfLane() {
        keepsLane_ = true;
        ViewportMargins::set(area_, QMargins(0, 0, width_ + 2 * kEdgeGap, 0));
        matchLaneToViewport();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == area_) {
            if (event->type() == QEvent::Resize) place();
            // Styles and style sheets decide what fills the viewport when they
            // polish the area.
            if (keepsLane_ &&
                (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange)) {
                matchLaneToViewport();
            }
        }
        return QScrollBar::eventFilter(watched, event);
    }

private:
    void showWhenScrollable() {
        const bool scrollable = maximum() > minimum();
        // Only a real change: each show or hide asks the area to lay out again.
        if (scrollable != isVisibleTo(area_)) setVisible(scrollable);
    }

    void place() {
        setGeometry(area_->width() - width_ - kEdgeGap, kEdgeGap, width_,
                    std::max(0, area_->height() - 2 * kEdgeGap));
        setPageStep(area_->verticalScrollBar()->pageStep());
        raise();
    }

    // The lane is the area's own surface: it takes the viewport's fill, or
    // stays clear where the viewport is clear.
    void matchLaneToViewport() {
        QWidget* viewport = area_->viewport();
        area_->setBackgroundRole(viewport->backgroundRole());
        area_->setAutoFillBackground(viewport->autoFillBackground());
    }

    // QAbstractScrollArea keeps the margins around its viewport for its
    // subclasses (a text editor's line numbers go there); this reaches the
    // setter of any area through a member pointer named in a subclass.
    struct ViewportMargins : QAbstractScrollArea {
        static void set(QAbstractScrollArea* area, const QMargins& margins) {
            const auto setter = static_cast<void (QAbstractScrollArea::*)(const QMargins&)>(
                &ViewportMargins::setViewportMargins);
            (area->*setter)(margins);
        }
    };

    QAbstractScrollArea* area_;
    int width_;
    bool keepsLane_ = false;
};

}  // namespace

QScrollBar* addOverlayScrollBar(QAbstractScrollArea* area, const OverlayScrollBarLook& look) {
    return new OverlayScrollBar(area, look);
}

namespace {

// Lines wrap at the box's width, so there is nothing beside them to scroll
// to; yet the plain text layout counts a block's widest line 8 px wider than
// it is, which leaves a few pixels of sideways range that the cursor scrolls
// into at a line's end, cutting the first letters off every line. The range
// stays empty, whatever the layout reckons.
void keepFromScrollingSideways(QAbstractScrollArea* box) {
    QScrollBar* sideways = box->horizontalScrollBar();
    QObject::connect(sideways, &QScrollBar::rangeChanged, box, [sideways](int min, int max) {
        if (min != 0 || max != 0) sideways->setRange(0, 0);
    });
    sideways->setRange(0, 0);
}

// The vertical bar a text box moves: it tells of every change of its range or
// position, also one made with its signals blocked, as a plain text box does
// when it follows its cursor (pasted or typed lines at the end).
class ReportingScrollBar : public QScrollBar {
public:
    explicit ReportingScrollBar(const QScrollBar* previous) : QScrollBar(Qt::Vertical) {
        setRange(previous->minimum(), previous->maximum());
        setSingleStep(previous->singleStep());
        setPageStep(previous->pageStep());
        setValue(previous->value());
    }
    std::function<void()> changed;

protected:
    void sliderChange(SliderChange change) override {
        QScrollBar::sliderChange(change);
        if (changed) changed();
    }
};

void addTextBoxScrollBar(QAbstractScrollArea* box, const OverlayScrollBarLook& look) {
    auto* inner = new ReportingScrollBar(box->verticalScrollBar());
    box->setVerticalScrollBar(inner);
    auto* overlay = new OverlayScrollBar(box, look);
    inner->changed = [overlay = QPointer<OverlayScrollBar>(overlay)] {
        if (overlay) overlay->followInner();
    };
    overlay->keepContentOutOfLane();
    keepFromScrollingSideways(box);
}

// With no horizontal bar, a line may only end inside a word when the word is
// wider than the box; a box that breaks anywhere already keeps that choice.
QTextOption::WrapMode steadyWrap(QTextOption::WrapMode mode) {
    return mode == QTextOption::WrapAnywhere ? mode : QTextOption::WrapAtWordBoundaryOrAnywhere;
}

}  // namespace

void makeSteadyTextBox(QPlainTextEdit* box, const OverlayScrollBarLook& look) {
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box->setWordWrapMode(steadyWrap(box->wordWrapMode()));
    addTextBoxScrollBar(box, look);
}

void makeSteadyTextBox(QTextEdit* box, const OverlayScrollBarLook& look) {
    box->setLineWrapMode(QTextEdit::WidgetWidth);
    box->setWordWrapMode(steadyWrap(box->wordWrapMode()));
    addTextBoxScrollBar(box, look);
}

}  // namespace pralo
