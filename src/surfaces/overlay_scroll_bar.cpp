#include "surfaces/overlay_scroll_bar.h"

#include <algorithm>

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPlainTextEdit>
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == area_ && event->type() == QEvent::Resize) place();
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

    QAbstractScrollArea* area_;
    int width_;
};

}  // namespace

QScrollBar* addOverlayScrollBar(QAbstractScrollArea* area, const OverlayScrollBarLook& look) {
    return new OverlayScrollBar(area, look);
}

namespace {

// With no horizontal bar, a line may only end inside a word when the word is
// wider than the box; a box that breaks anywhere already keeps that choice.
QTextOption::WrapMode steadyWrap(QTextOption::WrapMode mode) {
    return mode == QTextOption::WrapAnywhere ? mode : QTextOption::WrapAtWordBoundaryOrAnywhere;
}

}  // namespace

void makeSteadyTextBox(QPlainTextEdit* box, const OverlayScrollBarLook& look) {
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box->setWordWrapMode(steadyWrap(box->wordWrapMode()));
    addOverlayScrollBar(box, look);
}

void makeSteadyTextBox(QTextEdit* box, const OverlayScrollBarLook& look) {
    box->setLineWrapMode(QTextEdit::WidgetWidth);
    box->setWordWrapMode(steadyWrap(box->wordWrapMode()));
    addOverlayScrollBar(box, look);
}

}  // namespace pralo
