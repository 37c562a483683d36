/*
 * Draws the history rows itself on a scroll area: a delegate sizes and paints each row, and the
 * view keeps every row's height in a history::RowHeights. At each relayout all heights are
 * estimates; each paint first replaces the estimates of rows in view with exact measurements, and
 * an expand or collapse animation moves one row's height between its old and new value. A press
 * and a release on the same row part trigger expand or copy, presses in the text start a
 * selection, and the keyboard moves a spot of row and part. Copy buttons fade in and out per row
 * through short animations whose current opacity is held per row. Nothing works before
 * setHistoryModel, and a model reset drops all per-row state.
 */
#include "ui/home/history_view.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QVariantAnimation>

#include "surfaces/accessible_role.h"
#include "surfaces/ai_result_view.h"
#include "surfaces/keyboard_focus.h"
#include "surfaces/row_keys.h"
#include "ui/home/home_controls.h"
#include "ui/home/home_style.h"

namespace pralo {

namespace {

// Each metadata item is a 10 px icon, a 4 px gap and its text, with 12 px before the next item;
// the focus ring around a part uses the button radius plus 3, matching the 3 px margin spotRect
// adds.
constexpr int kMetaIcon = 10;
constexpr int kMetaIconGap = 4;
constexpr int kMetaSpacing = 12;
constexpr double kButtonRadius = 6;

// The background of selected text: the accent at 22% opacity.
QColor selectionColor() {
    return withAlpha(HomePalette::accent(), 0.22);
}

}  // namespace

// ---------------------------------------------------------------------------

HistoryRowDelegate::HistoryRowDelegate(HistoryListView* view)
    : QAbstractItemDelegate(view), view_(view) {}

// The row's height comes from the model's measured text height at the text width (a 400 px row
// gives 400 − 48 − 24 = 328 px of text), passed to rowGeometry with first/last flags so the 12 px
// edge gaps apply to the list's ends only.
QSize HistoryRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    const int row = index.row();
    const int width = option.rect.width();
    const HistoryListModel* model = view_->historyModel();
    const int textHeight = model->shownTextHeight(row, history::textWidth(width));
    return {width, history::rowGeometry(width, textHeight, model->showsMore(row), row == 0,
                                        row == model->rowCount() - 1)
                       .height};
}

// Paints from the view's rowGeometry rather than this delegate's size, so a row in the middle of
// an expand animation is drawn at its animated height. Order: card, text, "Show more...",
// metadata, copy button.
void HistoryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const int row = index.row();
    const HistoryListModel* model = view_->historyModel();
    const HistoryEntry& entry = model->entry(row);
    const history::RowGeometry g = view_->rowGeometry(row);
    const bool hovered = view_->hoveredRow() == row;

    painter->save();
    painter->setClipRect(option.rect);
    // A hovered card is filled at 90% opacity of the card colour.
    paintCardShape(*painter, g.card, HomeMetrics::kRowRadius,
                   hovered ? withAlpha(HomePalette::bgCard(), 0.9) : HomePalette::bgCard());
    // Everything after the card is clipped one pixel inside it, so the text and the metadata never
    // cover the card's edge.
    painter->setClipRect(g.card.adjusted(1, 1, -1, -1), Qt::IntersectClip);

    // The text; while the row grows or shrinks it is cut above the parts below.
    {
        painter->save();
        // The text stops 6 px above whichever part lies under it; the 2 px of slack keeps glyph
        // edges, and std::max keeps the clip from going negative when an animating row is shorter
        // than its text.
        const double textBottom =
            (g.showMore ? g.showMore->top() : g.meta.top()) - history::kItemSpacing;
        painter->setClipRect(QRectF(g.text.left(), g.text.top(), g.text.width() + 2,
                                    std::max(0.0, textBottom - g.text.top() + 2)),
                             Qt::IntersectClip);
        painter->setPen(HomePalette::textPrimary());
        const std::unique_ptr<QTextLayout> layout = view_->textLayout(row);
        QList<QTextLayout::FormatRange> selections;
        const auto& selection = view_->textSelection();
        // Selection positions index the shown text, and layoutText keeps every character's
        // position, so they serve as layout positions unchanged; an empty selection (a caret after
        // a press) draws nothing.
        if (selection && selection->row == row && selection->end() > selection->start()) {
            QTextLayout::FormatRange range;
            range.start = selection->start();
            range.length = selection->end() - selection->start();
            range.format.setBackground(selectionColor());
            selections << range;
        }
        layout->draw(painter, g.text.topLeft(), selections);
        painter->restore();
    }

    if (g.showMore) {
        painter->setFont(history::showMoreFont());
        painter->setPen(textStyle(TextRole::ShowMore).color);
        painter->drawText(*g.showMore, Qt::AlignLeft | Qt::AlignVCenter, history::showMoreText());
    }

    // The metadata line, kept clear of the copy button.
    const bool copied = model->isCopied(row);
    // The button's place is taken even while it is invisible, so the metadata never shifts when
    // the button fades in.
    const QRectF button = history::copyButtonRect(g.meta, copied);
    const QColor metaColor = textStyle(TextRole::HistoryMeta).color;
    painter->setFont(history::metaFont());
    const QFontMetricsF metrics(history::metaFont());
    double x = g.meta.left();
    // Items are placed left to right, and the first one that would come within 12 px of the button
    // ends the loop: that item and every later one are left out instead of being cut. With the
    // line at x 36 and the button at 300, an item of 10 + 4 + 50 px ends at 100 and is drawn, and
    // the next starts at 112.
    for (const history::MetaItem& item : history::metadata(entry)) {
        const double textWidth = metrics.horizontalAdvance(item.text);
        const double itemWidth = kMetaIcon + kMetaIconGap + textWidth;
        if (x + itemWidth > button.left() - kMetaSpacing) break;
        const double iconTop = g.meta.center().y() - kMetaIcon / 2.0;
        painter->drawPixmap(QPointF(x, iconTop),
                            homeSymbol(item.icon, metaColor, kMetaIcon, view_));
        painter->setPen(metaColor);
        painter->drawText(
            QRectF(x + kMetaIcon + kMetaIconGap, g.meta.top(), textWidth + 1, g.meta.height()),
            Qt::AlignLeft | Qt::AlignVCenter, item.text);
        x += itemWidth + kMetaSpacing;
    }

    // A running fade or a held value decides the opacity; otherwise it is 1 or 0 by
    // showsCopyButton, and at 0 nothing of the button is drawn.
    const double opacity = view_->copyButtonOpacity(row);
    if (opacity > 0) {
        painter->setOpacity(opacity);
        const QColor color = copied ? SystemColors::green() : HomePalette::accent();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        // The fill is the label's colour, green at 10% once copied, the accent at 8% before.
        painter->setBrush(withAlpha(color, copied ? 0.1 : 0.08));
        painter->drawRoundedRect(button, kButtonRadius, kButtonRadius);
        const QPointF icon(button.left() + history::kButtonPaddingX,
                           button.center().y() - history::kButtonIcon / 2.0);
        painter->drawPixmap(
            icon, homeSymbol(copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
                             color, history::kButtonIcon, view_));
        painter->setFont(history::buttonFont());
        painter->setPen(color);
        // The label fills the space from after the icon and its gap to the right padding, with one
        // pixel of slack.
        painter->drawText(
            QRectF(icon.x() + history::kButtonIcon + history::kButtonGap, button.top(),
                   button.right() - history::kButtonPaddingX - icon.x() - history::kButtonIcon -
                       history::kButtonGap + 1,
                   button.height()),
            Qt::AlignLeft | Qt::AlignVCenter, history::copyLabel(copied));
    }
    painter->restore();
}

// ---------------------------------------------------------------------------

HistoryListView::HistoryListView(QWidget* parent)
    : QAbstractScrollArea(parent),
      delegate_(new HistoryRowDelegate(this)),
      expandAnimation_(new QVariantAnimation(this)) {
    installPaintedRowsAccessibility<HistoryListView>();
    watchKeyboardFocus();
    setObjectName(QStringLiteral("historyList"));
    setAccessibleName(QStringLiteral("History"));
    setFrameShape(QFrame::NoFrame);
    // Rows are always laid out at the viewport's width, so there is never anything to scroll
    // sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // Tracking lets hover follow the pointer with no button held.
    viewport()->setMouseTracking(true);
    // The single step moves the list by 24 px.
    verticalScrollBar()->setSingleStep(24);

    // The animation only runs a progress from 0 to 1 with easing; the heights it moves between are
    // in expansion_.
    expandAnimation_->setDuration(kExpandMs);
    expandAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
    expandAnimation_->setStartValue(0.0);
    expandAnimation_->setEndValue(1.0);
    // Each frame gives the animating row its interpolated height; the guard skips frames once no
    // row animates or the row is gone after a model change.
    connect(expandAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        if (expansion_.row < 0 || !model_ || expansion_.row >= model_->rowCount()) return;
        expansion_.progress = v.toDouble();
        heights_.setHeight(expansion_.row, *animatedHeight(expansion_.row));
        updateScrollRange();
        viewport()->update();
    });
    // expansion_ is cleared before measure, because measure skips the animating row; the row then
    // keeps its exact height.
    connect(expandAnimation_, &QVariantAnimation::finished, this, [this] {
        const int row = expansion_.row;
        expansion_ = Expansion{};
        if (model_ && row >= 0 && row < model_->rowCount()) measure(row);
        updateScrollRange();
        viewport()->update();
    });
}

// Accessible row objects are dropped before the view goes.
HistoryListView::~HistoryListView() {
    dropAccessibleRows();
}

void HistoryListView::setHistoryModel(HistoryListModel* model) {
    model_ = model;
    // A reset stops the expand animation first, then deletes every fade and drops every held
    // opacity, the hover, the keyboard spot and the selection, since the rows they pointed at may
    // no longer exist; the list goes back to the top and every height is estimated again.
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        expandAnimation_->stop();
        expansion_ = Expansion{};
        qDeleteAll(buttonFades_);
        buttonFades_.clear();
        buttonOpacity_.clear();
        hoveredRow_ = -1;
        spot_ = {};
        clearSelection();
        dropAccessibleRows();
        verticalScrollBar()->setValue(0);
        relayout();
        QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::ModelReset);
        QAccessible::updateAccessibility(&event);
    });
    connect(
        model, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
            // Every row in the changed range is handled and repainted, whatever roles came with
            // it.
            for (int row = from.row(); row <= to.row(); ++row) {
                if (roles.contains(HistoryListModel::CopiedRole)) {
                    // Before the change the button showed for the pointer,
                    // the keyboard or the state that just ended.
                    const bool before = row == hoveredRow_ ||
                                        (row == spot_.row && showsFocusRing(this)) ||
                                        !model_->isCopied(row);
                    fadeCopyButton(row, before ? 1.0 : 0.0);
                    // The row's last accessible child is the copy button, whose name turns between
                    // "Copy" and "Copied".
                    if (QAccessibleInterface* iface = accessibleRow(row)) {
                        if (QAccessibleInterface* button = iface->child(iface->childCount() - 1)) {
                            QAccessibleEvent event(button, QAccessible::NameChanged);
                            QAccessible::updateAccessibility(&event);
                        }
                    }
                }
                // Opened or closed, from wherever: said once, by the row.
                if (roles.contains(HistoryListModel::ExpandedRole) && model_->hasMoreText(row)) {
                    tellExpansionChanged(accessibleRow(row));
                }
                updateRow(row);
            }
        });
    // The first layout, taken from whatever rows the model already holds.
    relayout();
}

// ---------------------------------------------------------------------------
// Layout

int HistoryListView::estimatedHeight(int row, int width) const {
    // The preview's length at the font's average width: close enough for the
    // scroll bar until the row comes into view and is measured.
    static const double average = QFontMetricsF(history::textFont()).averageCharWidth() * 1.08;
    // The static values are computed once, at the first call; the 8% added to the average width
    // leans the estimate towards more lines.
    static const int line = history::textHeight(QStringLiteral("x"), 100);
    const HistoryEntry& entry = model_->entry(row);
    const int textWidth = history::textWidth(width);
    const QString& text = model_->isExpanded(row) ? entry.fullText : entry.textPreview;
    // Each line break starts a line of its own.
    const int lines = std::max(1, static_cast<int>(std::ceil(text.size() * average / textWidth))) +
                      static_cast<int>(text.count(QLatin1Char('\n')));
    // The "Show more..." guess counts UTF-16 units of the full text; the exact measurement
    // replaces this height once the row is in view.
    return history::rowGeometry(width, lines * line,
                                !model_->isExpanded(row) && entry.fullText.size() > 80, row == 0,
                                row == model_->rowCount() - 1)
        .height;
}

// The delegate's height at the viewport's width: the exact size of the row's text, leaving out any
// animation.
int HistoryListView::exactHeight(int row) const {
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, viewport()->width(), 0);
    return delegate_->sizeHint(option, model_->index(row)).height();
}

// Estimates every row and marks none measured; layoutWidth_ records the width the estimates belong
// to, so a later width change can be seen and the estimates redone.
void HistoryListView::relayout() {
    const int count = model_ ? model_->rowCount() : 0;
    const int width = viewport()->width();
    std::vector<int> heights(static_cast<size_t>(count));
    for (int row = 0; row < count; ++row)
        heights[static_cast<size_t>(row)] = estimatedHeight(row, width);
    heights_.reset(std::move(heights));
    measured_.assign(static_cast<size_t>(count), false);
    layoutWidth_ = width;
    updateScrollRange();
    viewport()->update();
}

bool HistoryListView::isMeasured(int row) const {
    return row >= 0 && row < static_cast<int>(measured_.size()) &&
           measured_[static_cast<size_t>(row)];
}

// The animating row is skipped: its height belongs to the animation until it finishes.
void HistoryListView::measure(int row) {
    if (row == expansion_.row) return;  // the animation sets its height
    heights_.setHeight(row, exactHeight(row));
    measured_[static_cast<size_t>(row)] = true;
}

// Rows in view get their exact heights before painting. Measuring moves the rows below, so a pass
// can change what is in view.
void HistoryListView::measureVisibleRows() {
    if (!model_ || heights_.count() == 0) return;
    // Estimates made at another width are stale: all rows are estimated again before any is
    // measured.
    if (layoutWidth_ != viewport()->width()) relayout();
    QScrollBar* bar = verticalScrollBar();
    // A list scrolled to its end stays at its end while the rows in view get
    // their real heights.
    const bool atEnd = bar->maximum() > 0 && bar->value() == bar->maximum();
    // Passes repeat only while the list is held at its end, since moving the scroll value to the
    // new maximum brings other rows into view; at most 8 passes. Off the end, a call stops after
    // the first pass that changed anything.
    for (int pass = 0; pass < 8; ++pass) {
        const qint64 top = bar->value();
        const qint64 bottom = top + viewport()->height();
        bool changed = false;
        for (int row = std::max(0, heights_.rowAt(top));
             row < heights_.count() && heights_.top(row) < bottom; ++row) {
            if (isMeasured(row)) continue;
            const int before = heights_.height(row);
            measure(row);
            changed = changed || heights_.height(row) != before;
        }
        if (!changed) return;
        updateScrollRange();
        if (!atEnd) return;
        bar->setValue(bar->maximum());
    }
}

// The range ends where the last row's bottom meets the viewport's bottom, and is 0 when all rows
// fit; one page is the viewport's height.
void HistoryListView::updateScrollRange() {
    QScrollBar* bar = verticalScrollBar();
    const qint64 total = heights_.total();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, static_cast<int>(std::max<qint64>(0, total - viewport()->height())));
}

// In viewport coordinates: the row's top in the content minus the scroll value. Out of range gives
// a null rect, which scrollToRow tests for.
QRect HistoryListView::visualRect(int row) const {
    if (!model_ || row < 0 || row >= heights_.count()) return {};
    return {0, static_cast<int>(heights_.top(row) - verticalScrollBar()->value()),
            viewport()->width(), heights_.height(row)};
}

// A row above the view is scrolled to its top. A row below is scrolled until its bottom meets the
// viewport's bottom, but no further than its top reaching the viewport's top, so a row taller than
// the view shows its start. With a 300 px viewport and a row from 200 to 700, min(200, 400) moves
// by 200.
void HistoryListView::scrollToRow(int row) {
    const QRect area = visualRect(row);
    if (area.isNull()) return;
    QScrollBar* bar = verticalScrollBar();
    if (area.top() < 0) {
        bar->setValue(bar->value() + area.top());
    } else if (area.bottom() > viewport()->height()) {
        bar->setValue(bar->value() + std::min(area.top(), area.bottom() - viewport()->height()));
    }
}

void HistoryListView::paintEvent(QPaintEvent* event) {
    if (!model_) return;
    // Measuring first means the painted geometry and scroll range are exact for the rows in view.
    measureVisibleRows();
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    option.initFrom(viewport());
    const QRect dirty = event->rect();
    // Painting starts at the row under the dirty area's top and ends at the first row starting
    // below its bottom.
    int row = std::max(0, heights_.rowAt(verticalScrollBar()->value() + dirty.top()));
    for (; row < heights_.count(); ++row) {
        const QRect area = visualRect(row);
        if (area.top() > dirty.bottom()) break;
        option.rect = area;
        delegate_->paint(&painter, option, model_->index(row));
    }
    // The row the keyboard is on (or its button) wears the ring.
    if (showsFocusRing(this) && spot_.row >= 0 && spot_.row < model_->rowCount()) {
        // A spot with no part means the whole row, ringed at the card's radius against the page
        // background; a part is ringed against the card.
        const bool onRow = spot_.part < 0;
        paintFocusRing(painter, spotRect(), onRow ? HomeMetrics::kRowRadius : kButtonRadius + 3,
                       onRow ? HomePalette::bg() : HomePalette::bgCard());
    }
}

// The ring's rect: the part the keyboard is on, or else the row's card.
QRectF HistoryListView::spotRect() const {
    if (!model_ || spot_.row < 0 || spot_.row >= model_->rowCount()) return {};
    const QList<PaintedRows::Part> parts = accessibleRowParts(spot_.row);
    if (spot_.part >= 0 && spot_.part < parts.size()) {
        // Round the button with room for the ring: clear of the copy
        // button's fill, and of the letters of "Show more...".
        const bool copy = spot_.part == parts.size() - 1;
        // The last accessible part is taken to be the copy button, padded 3 px; other parts get 6
        // px sideways.
        return QRectF(parts[spot_.part].rect).adjusted(copy ? -3 : -6, -3, copy ? 3 : 6, 3);
    }
    return rowGeometry(spot_.row).card;
}

history::RowGeometry HistoryListView::rowGeometry(int row) const {
    const QRect area = visualRect(row);
    const int width = viewport()->width();
    history::RowGeometry g =
        history::rowGeometry(width, model_->shownTextHeight(row, history::textWidth(width)),
                             model_->showsMore(row), row == 0, row == model_->rowCount() - 1);
    // While the row changes height the parts below the text follow its bottom.
    const double shift = area.height() > 0 ? area.height() - g.height : 0;
    g.card.setHeight(g.card.height() + shift);
    if (g.showMore) g.showMore->translate(0, shift);
    g.meta.translate(0, shift);
    g.card.translate(area.topLeft());
    g.text.translate(area.topLeft());
    if (g.showMore) g.showMore->translate(area.topLeft());
    g.meta.translate(area.topLeft());
    // Computed again because the metadata line moved.
    g.copyButton = history::copyButtonRect(g.meta, model_->isCopied(row));
    // The height is the row's actual area, animated or not.
    g.height = area.height();
    return g;
}

QRectF HistoryListView::copyButtonRect(int row) const {
    return rowGeometry(row).copyButton;
}

std::optional<int> HistoryListView::animatedHeight(int row) const {
    if (row != expansion_.row) return std::nullopt;
    // Linear in the eased progress: from 120 to 220 px at 0.25 gives 145.
    return qRound(expansion_.from + (expansion_.to - expansion_.from) * expansion_.progress);
}

// A fresh layout each call, at the current viewport width, owned by the caller; paint and hit
// testing both use it, so selection positions agree with what is drawn.
std::unique_ptr<QTextLayout> HistoryListView::textLayout(int row) const {
    auto layout = std::make_unique<QTextLayout>(history::layoutText(model_->shownText(row)),
                                                history::textFont());
    history::layoutLines(*layout, history::textWidth(viewport()->width()));
    return layout;
}

int HistoryListView::rowAt(const QPoint& viewportPos) const {
    // Viewport y plus the scroll value is a content position; above or below all rows this is -1.
    return heights_.rowAt(verticalScrollBar()->value() + viewportPos.y());
}

// A row is found even in the gaps between cards, but only points inside the card count as a part.
HistoryListView::Part HistoryListView::partAt(const QPoint& viewportPos, int* rowOut) const {
    const int row = model_ ? rowAt(viewportPos) : -1;
    if (rowOut) *rowOut = row;
    if (row < 0) return Part::None;
    const history::RowGeometry g = rowGeometry(row);
    const QPointF p(viewportPos);
    if (!g.card.contains(p)) return Part::None;
    // The button is there to press only while it shows.
    if (g.copyButton.contains(p) && copyButtonOpacity(row) > 0) return Part::CopyButton;
    if (g.showMore && g.showMore->contains(p)) return Part::ShowMore;
    if (g.text.contains(p)) return Part::Text;
    return Part::Card;
}

bool HistoryListView::showsCopyButton(int row) const {
    if (!model_ || row < 0 || row >= model_->rowCount()) return false;
    // Under the keyboard only while it shows where it is (not after a click).
    return row == hoveredRow_ || (row == spot_.row && showsFocusRing(this)) ||
           model_->isCopied(row);
}

double HistoryListView::copyButtonOpacity(int row) const {
    const auto found = buttonOpacity_.find(row);
    if (found != buttonOpacity_.end()) return *found;
    return showsCopyButton(row) ? 1.0 : 0.0;
}

void HistoryListView::updateRow(int row) {
    if (model_ && row >= 0 && row < model_->rowCount()) viewport()->update(visualRect(row));
}

// `from` is used only when no fade runs for the row; a running fade is stopped and its present
// opacity taken instead, so a fade reversed midway goes on from where it was.
void HistoryListView::fadeCopyButton(int row, double from) {
    if (!model_ || row < 0 || row >= model_->rowCount()) return;
    const double target = showsCopyButton(row) ? 1.0 : 0.0;
    double current = from;
    if (QVariantAnimation* running = buttonFades_.take(row)) {
        current = buttonOpacity_.value(row, current);
        running->stop();
        running->deleteLater();
    }
    // Already at the target: the held value is dropped, and the opacity falls back to
    // showsCopyButton.
    if (current == target) {
        buttonOpacity_.remove(row);
        updateRow(row);
        return;
    }
    auto* fade = new QVariantAnimation(this);
    fade->setDuration(kButtonFadeMs);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    fade->setStartValue(current);
    fade->setEndValue(target);
    // The start is held at once, so a paint before the first frame already draws it.
    buttonOpacity_[row] = current;
    buttonFades_[row] = fade;
    connect(fade, &QVariantAnimation::valueChanged, this, [this, row](const QVariant& value) {
        buttonOpacity_[row] = value.toDouble();
        updateRow(row);
    });
    connect(fade, &QVariantAnimation::finished, this, [this, row, fade] {
        // The held values are removed only while this fade is still the row's, leaving a newer
        // fade for the same row untouched.
        if (buttonFades_.value(row) == fade) {
            buttonFades_.remove(row);
            buttonOpacity_.remove(row);
        }
        fade->deleteLater();
        updateRow(row);
    });
    fade->start();
}

void HistoryListView::setHoveredRow(int row) {
    if (row == hoveredRow_) return;
    const int previous = hoveredRow_;
    // Both opacities are read before hoveredRow_ changes, because without a held value they depend
    // on it. Row -1 is ignored by fadeCopyButton and updateRow.
    const double previousFrom = copyButtonOpacity(previous);
    const double rowFrom = copyButtonOpacity(row);
    hoveredRow_ = row;
    fadeCopyButton(previous, previousFrom);
    fadeCopyButton(row, rowFrom);
    updateRow(previous);
    updateRow(row);
    emit hoveredRowChanged(row);
}

// After a scroll the rows move under a pointer that has not moved, so the hover is worked out
// again from the cursor.
void HistoryListView::updateHoverFromCursor() {
    const QPoint pos = viewport()->mapFromGlobal(QCursor::pos());
    if (!viewport()->underMouse() || !viewport()->rect().contains(pos)) {
        setHoveredRow(-1);
        return;
    }
    int row = -1;
    setHoveredRow(partAt(pos, &row) == Part::None ? -1 : row);
}

// ---------------------------------------------------------------------------
// Actions

void HistoryListView::toggleExpanded(int row) {
    if (!model_ || row < 0 || row >= model_->rowCount()) return;
    // A row still moving from an earlier click ends where it was going.
    if (expansion_.row >= 0) {
        const int previous = expansion_.row;
        expandAnimation_->stop();
        expansion_ = Expansion{};
        if (previous < model_->rowCount()) measure(previous);
    }
    // The starting height is whatever the row has now, estimate or measurement; the target is
    // measured after the expanded flag flips.
    const int from = heights_.height(row);
    // The shown text changes, so positions in the old selection would point elsewhere.
    clearSelection();
    model_->setExpanded(row, !model_->isExpanded(row));
    expansion_ = Expansion{row, from, exactHeight(row), 0.0};
    // Marked measured so no paint replaces the animation's height; when the animation finishes,
    // the row is measured exactly.
    measured_[static_cast<size_t>(row)] = true;
    expandAnimation_->start();
}

void HistoryListView::expand(int row) {
    if (model_ && row >= 0 && row < model_->rowCount() && !model_->isExpanded(row)) {
        toggleExpanded(row);
    }
}

void HistoryListView::copyRow(int row) {
    if (model_) model_->copy(row);
}

// ---------------------------------------------------------------------------
// Text selection

int HistoryListView::textPositionAt(int row, const QPoint& viewportPos) const {
    // Maps a viewport point to a position in the shown text.
    const history::RowGeometry g = rowGeometry(row);
    const std::unique_ptr<QTextLayout> layout = textLayout(row);
    const QPointF local = QPointF(viewportPos) - g.text.topLeft();
    if (layout->lineCount() == 0) return 0;
    // Above the first line gives the start of the text.
    if (local.y() < 0) return 0;
    const int last = layout->lineCount() - 1;
    for (int i = 0; i < last; ++i) {
        // A point between two lines belongs to the upper one.
        if (local.y() < layout->lineAt(i + 1).y()) return layout->lineAt(i).xToCursor(local.x());
    }
    // More than 4 px below the last line's text gives the end of the text; a point between that
    // line and those 4 px still maps along the line.
    if (local.y() > layout->lineAt(last).naturalTextRect().bottom() + 4) {
        return static_cast<int>(model_->shownText(row).size());
    }
    return layout->lineAt(last).xToCursor(local.x());
}

QString HistoryListView::selectedText() const {
    // No selection, or a selection whose row is past the list's end, gives an empty text.
    if (!selection_ || !model_ || selection_->row >= model_->rowCount()) return {};
    return model_->shownText(selection_->row)
        .mid(selection_->start(), selection_->end() - selection_->start());
}

void HistoryListView::selectAllText(int row) {
    if (!model_ || row < 0 || row >= model_->rowCount()) return;
    const int previous = selection_ ? selection_->row : -1;
    selection_ = TextSelection{row, 0, static_cast<int>(model_->shownText(row).size())};
    // The row that held the old selection is repainted too.
    updateRow(previous);
    updateRow(row);
}

void HistoryListView::clearSelection() {
    if (!selection_) return;
    const int row = selection_->row;
    selection_.reset();
    updateRow(row);
}

// ---------------------------------------------------------------------------
// Events

void HistoryListView::mousePressEvent(QMouseEvent* event) {
    if (!model_) return;
    // A press of any button takes the keyboard; only the left button does anything more.
    setFocus(Qt::MouseFocusReason);
    int row = -1;
    const QPoint pos = event->position().toPoint();
    const Part part = partAt(pos, &row);
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    // The press is remembered so the release acts only when it lands on the same row and part.
    pressPos_ = pos;
    pressRow_ = row;
    pressPart_ = part;
    dragging_ = false;
    // The keyboard goes on from the row clicked.
    if (row >= 0 && part != Part::None && row != spot_.row) moveSpot({row, -1});
    if (part != Part::Text || !selection_ || selection_->row != row) clearSelection();
    // A press in the text starts an empty selection at that position, which a drag extends.
    if (part == Part::Text) {
        const int at = textPositionAt(row, pos);
        const int previous = selection_ ? selection_->row : -1;
        selection_ = TextSelection{row, at, at};
        updateRow(previous);
        updateRow(row);
    }
    event->accept();
}

void HistoryListView::mouseMoveEvent(QMouseEvent* event) {
    if (!model_) return;
    const QPoint pos = event->position().toPoint();
    int row = -1;
    const Part part = partAt(pos, &row);
    setHoveredRow(part == Part::None ? -1 : row);

    // Only a drag that began in the text of the row holding the selection changes it.
    if ((event->buttons() & Qt::LeftButton) && pressPart_ == Part::Text && pressPos_ &&
        selection_ && selection_->row == pressRow_) {
        // Until the pointer has moved the platform's drag distance (a Manhattan length) from the
        // press, the press still counts as a click.
        if ((pos - *pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
            dragging_ = true;
        }
        if (dragging_) {
            // The selection's cursor follows the pointer, positions measured in the pressed row
            // even when the pointer is over another.
            selection_->cursor = textPositionAt(pressRow_, pos);
            updateRow(pressRow_);
        }
    }
    switch (part) {
        case Part::Text:
            viewport()->setCursor(Qt::IBeamCursor);
            break;
        case Part::ShowMore:
        case Part::CopyButton:
            viewport()->setCursor(Qt::PointingHandCursor);
            break;
        default:
            viewport()->unsetCursor();
    }
    event->accept();
}

void HistoryListView::mouseReleaseEvent(QMouseEvent* event) {
    // A release with no press stored (for example after a reset) does nothing.
    if (!model_ || event->button() != Qt::LeftButton || !pressPos_) {
        event->accept();
        return;
    }
    int row = -1;
    const Part part = partAt(event->position().toPoint(), &row);
    const Part pressed = pressPart_;
    const int pressedRow = pressRow_;
    const bool dragged = dragging_;
    pressPos_.reset();
    pressPart_ = Part::None;
    pressRow_ = -1;
    dragging_ = false;
    // Releasing on another row or part cancels the click.
    if (row != pressedRow || part != pressed) {
        event->accept();
        return;
    }
    switch (part) {
        case Part::Text:
            // A click in the text without a drag opens or closes the row; a drag keeps its
            // selection.
            if (!dragged) {
                clearSelection();
                toggleExpanded(row);
            }
            break;
        case Part::ShowMore:
            // "Show more..." only opens a row, never closes it.
            expand(row);
            break;
        case Part::CopyButton:
            copyRow(row);
            break;
        default:
            break;
    }
    event->accept();
}

void HistoryListView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!model_) return;
    int row = -1;
    const QPoint pos = event->position().toPoint();
    // Outside the text a double click acts as one more press.
    if (partAt(pos, &row) != Part::Text) {
        mousePressEvent(event);
        return;
    }
    // The word under the pointer, as in any selectable text.
    const QString text = model_->shownText(row);
    const int at = textPositionAt(row, pos);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(at);
    const bool startsWord =
        finder.isAtBoundary() && (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem);
    // A position at the start of a word starts the selection there, otherwise the word boundary
    // before it; the finder's -1 at either end is clamped to the text's bounds.
    qsizetype start = startsWord ? at : finder.toPreviousBoundary();
    finder.setPosition(at);
    qsizetype end = finder.toNextBoundary();
    if (start < 0) start = 0;
    if (end < 0) end = text.size();
    const int previous = selection_ ? selection_->row : -1;
    selection_ =
        TextSelection{row, static_cast<int>(start), static_cast<int>(std::max(start, end))};
    updateRow(previous);
    updateRow(row);
    pressPos_ = pos;
    pressRow_ = row;
    pressPart_ = Part::Text;
    // Counting as a drag keeps the release from toggling the row and lets a drag that follows
    // extend the word selection.
    dragging_ = true;  // the release keeps the selection
    event->accept();
}

bool HistoryListView::viewportEvent(QEvent* event) {
    // Leaving the viewport ends the hover.
    if (event->type() == QEvent::Leave) setHoveredRow(-1);
    return QAbstractScrollArea::viewportEvent(event);
}

void HistoryListView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::SelectAll)) {
        // Select All takes the selected row, else the keyboard's row, else the hovered row; -1
        // selects nothing.
        selectAllText(selection_ ? selection_->row : spot_.row >= 0 ? spot_.row : hoveredRow_);
        event->accept();
        return;
    }
    // Escape is taken only while text is selected, and passes on otherwise.
    if (event->key() == Qt::Key_Escape && selection_) {
        clearSelection();
        event->accept();
        return;
    }
    const RowKey key = rowKeyOf(event);
    const int rows = model_ ? model_->rowCount() : 0;
    if (key == RowKey::None || rows == 0) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
    if (spot_.row < 0 || spot_.row >= rows) {
        // The first key after a model change lands on the first row in view.
        moveSpot({std::max(0, rowAt(QPoint(0, 0))), -1});
        if (key != RowKey::Copy && key != RowKey::Enter && key != RowKey::Space) return;
    }
    const int row = spot_.row;
    const int parts = int(accessibleRowParts(row).size());
    switch (key) {
        case RowKey::Copy: {
            // Text selected with the pointer, else the row's whole text.
            const QString text = selectedText();
            if (!text.isEmpty()) {
                copyResultText(text);
            } else {
                copyRow(row);
            }
            return;
        }
        case RowKey::Enter:
        case RowKey::Space:
            if (spot_.part >= 0 && spot_.part < parts) {
                // A part under the keyboard is pressed as accessibility would press it; on the row
                // itself Enter copies and Space opens or closes.
                pressAccessiblePart(row, spot_.part);
            } else if (key == RowKey::Enter) {
                copyRow(row);
            } else {
                toggleExpanded(row);
            }
            // "Show more..." is gone once pressed: the keyboard is on the
            // button that took its place, or on the row.
            moveSpot(stepRowSpot(spot_, RowKey::None, rows, int(accessibleRowParts(row).size())));
            return;
        case RowKey::PageUp:
        case RowKey::PageDown:
            moveSpot({rowAPageAway(row, key == RowKey::PageDown), -1});
            return;
        default:
            moveSpot(stepRowSpot(spot_, key, rows, parts));
            return;
    }
}

void HistoryListView::setKeyboardRow(int row) {
    if (model_ && row >= 0 && row < model_->rowCount()) moveSpot({row, -1});
}

int HistoryListView::rowAPageAway(int row, bool down) const {
    const int rows = model_ ? model_->rowCount() : 0;
    if (rows == 0) return -1;
    // A page is the viewport's height, at least 1 px.
    const qint64 page = std::max(1, viewport()->height());
    const qint64 from = heights_.top(row);
    if (down) {
        // Down: the row a page below the current row's top, at least the next row and at most the
        // last, a position past the end giving the last row. With a 300 px page and a row at 1000,
        // the row at 1300.
        const int below = heights_.rowAt(from + page);
        return std::min(rows - 1, std::max(row + 1, below < 0 ? rows - 1 : below));
    }
    // Up: the row a page above, at most the previous row and at least the first; the position is
    // clamped at 0.
    return std::max(0, std::min(row - 1, heights_.rowAt(std::max<qint64>(0, from - page))));
}

void HistoryListView::moveSpot(RowSpot spot) {
    const RowSpot was = spot_;
    // What the row left showed: the keyboard's button only if it was up.
    const bool leftShown =
        was.row >= 0 && was.row < model_->rowCount() &&
        (spotButtonShown_ || was.row == hoveredRow_ || model_->isCopied(was.row));
    // A held opacity wins over that guess.
    const double leftFrom = buttonOpacity_.value(was.row, leftShown ? 1.0 : 0.0);
    const double reachedFrom = copyButtonOpacity(spot.row);
    spot_ = spot;
    fadeCopyButton(was.row, leftFrom);
    fadeCopyButton(spot_.row, reachedFrom);
    // Recorded so the next move or focus loss fades from what the keyboard showed.
    spotButtonShown_ = showsCopyButton(spot_.row);
    updateRow(was.row);
    followSpot();
}

void HistoryListView::followSpot() {
    if (!model_ || spot_.row < 0 || spot_.row >= model_->rowCount()) return;
    // The whole row where it fits, else its part the keyboard is on.
    scrollToRow(spot_.row);
    const QRectF area = spotRect();
    QScrollBar* bar = verticalScrollBar();
    if (area.bottom() > viewport()->height()) {
        bar->setValue(bar->value() + int(std::ceil(area.bottom() - viewport()->height())) + 1);
    }
    if (spotRect().top() < 0) bar->setValue(bar->value() + int(std::floor(spotRect().top())));
    updateRow(spot_.row);
    announceKeyboardSpot();
}

void HistoryListView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    if (!model_ || model_->rowCount() == 0) return;
    // Without a spot the keyboard starts on the row at the viewport's top left, or the first row.
    if (spot_.row < 0 || spot_.row >= model_->rowCount()) spot_ = {std::max(0, rowAt({0, 0})), -1};
    // The row's button comes up as it does under the pointer.
    const bool shownBefore = spot_.row == hoveredRow_ || model_->isCopied(spot_.row);
    fadeCopyButton(spot_.row, buttonOpacity_.value(spot_.row, shownBefore ? 1.0 : 0.0));
    spotButtonShown_ = showsCopyButton(spot_.row);
    followSpotOnceFocused(event, [this] { followSpot(); });
}

void HistoryListView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    // The button fades from what the keyboard showed; hover or "Copied" keep it up.
    fadeCopyButton(spot_.row, buttonOpacity_.value(spot_.row, spotButtonShown_ ? 1.0 : 0.0));
    spotButtonShown_ = false;
    updateRow(spot_.row);
}

void HistoryListView::contextMenuEvent(QContextMenuEvent* event) {
    int row = -1;
    if (!model_ || partAt(event->pos(), &row) == Part::None) return;
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("Copy"));
    copy->setShortcut(QKeySequence::Copy);
    // Copy is offered only for selected text in the row clicked.
    copy->setEnabled(!selectedText().isEmpty() && selection_->row == row);
    QAction* selectAll = menu.addAction(QStringLiteral("Select All"));
    selectAll->setShortcut(QKeySequence::SelectAll);
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == copy) copyResultText(selectedText());
    if (chosen == selectAll) selectAllText(row);
}

void HistoryListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Heights depend on the width: estimated again and measured as rows show.
    if (layoutWidth_ != viewport()->width()) {
        relayout();
    } else {
        updateScrollRange();
    }
}

void HistoryListView::scrollContentsBy(int dx, int dy) {
    Q_UNUSED(dx);
    Q_UNUSED(dy);
    // The whole viewport is repainted at the new offset.
    viewport()->update();
    // Rows moved under the pointer, so the hovered row is found again.
    updateHoverFromCursor();
}

}  // namespace pralo
