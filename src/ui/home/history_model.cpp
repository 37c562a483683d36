/*
 * Works out what each history row shows and where its parts sit, and keeps per-row state for the
 * list. Free functions in the history namespace compute the preview, metadata, merged server and
 * local entries, text heights and row geometry. RowHeights stores row heights in a Fenwick tree,
 * so a row's top and the row at a given y each take logarithmic time. HistoryListModel keeps its
 * entries beside a parallel RowState vector that setEntries resets together; RowState's mutable
 * caches (the long-text flag, the preview and the measured height) are filled on first request by
 * const methods.
 */
#include "ui/home/history_model.h"

#include <algorithm>

#include <QFontMetrics>
#include <QHash>
#include <QPointer>
#include <QTextLayout>

#include "core/counted_text.h"
#include "core/text_units.h"
#include "core/time_service.h"
#include "surfaces/ai_result_view.h"
#include "ui/home/home_style.h"

namespace pralo {

using namespace Qt::StringLiterals;

namespace history {

namespace {
// The preview limit is counted in graphemes, not in UTF-16 code units.
constexpr int kPreviewLength = 80;
}  // namespace

// The predicate passed to shortenedAtWord accepts any candidate of at most 80 graphemes.
QString previewText(const QString& text) {
    // One character past the preview's length shows whether its last word
    // goes on.
    return text::shortenedAtWord(text::firstGraphemes(text, kPreviewLength + 1),
                                 [](const QString& shown) {
                                     return text::graphemeCount(shown) <= kPreviewLength;
                                 });
}

// For example, a 90-unit text made only of surrogate-pair emoji is 45 graphemes, so it passes the
// size check but then fails the count.
bool hasMoreText(const HistoryEntry& entry) {
    // Every character is at least one code unit: short texts need no count.
    if (entry.fullText.size() <= kPreviewLength) return false;
    return text::graphemeCount(entry.fullText) > kPreviewLength;
}

// The four items come in a fixed order. WPM is rounded to a whole number and the duration to one
// decimal, so 3.46 seconds shows as "3.5s".
std::array<MetaItem, 4> metadata(const HistoryEntry& entry) {
    return {MetaItem{QStringLiteral("clock"), entry.relativeTime()},
            MetaItem{QStringLiteral("text.word.spacing"),
                     countedNoun(entry.words, "word"_L1, "words"_L1)},
            MetaItem{QStringLiteral("speedometer"), QString::asprintf("%.0f WPM", entry.wpm)},
            MetaItem{QStringLiteral("timer"), QString::asprintf("%.1fs", entry.duration)}};
}

// Entries are matched on timestamp plus preview. Only local entries that hold more than their
// preview are indexed, and with duplicate keys the last one wins. A server entry whose full text
// equals its preview takes the local full text. The server's order and count are kept and
// local-only entries are not added. byKey points into `local`, so it must not outlive this call.
QList<HistoryEntry> withLocalTexts(QList<HistoryEntry> server, const QList<HistoryEntry>& local) {
    QHash<QString, const HistoryEntry*> byKey;
    const auto key = [](const HistoryEntry& e) { return e.ts + QLatin1Char('\n') + e.textPreview; };
    for (const HistoryEntry& e : local) {
        if (e.fullText.size() > e.textPreview.size()) byKey.insert(key(e), &e);
    }
    if (byKey.isEmpty()) return server;
    for (HistoryEntry& e : server) {
        if (e.fullText != e.textPreview) continue;  // the server sent a whole text
        if (const HistoryEntry* mine = byKey.value(key(e))) e.fullText = mine->fullText;
    }
    return server;
}

QString copyLabel(bool copied) {
    return copied ? QStringLiteral("Copied") : QStringLiteral("Copy");
}

QFont textFont() {
    return homeFont(TextRole::HistoryText);
}
QFont showMoreFont() {
    return homeFont(TextRole::ShowMore);
}
QFont metaFont() {
    return homeFont(TextRole::HistoryMeta);
}
QFont buttonFont() {
    return homeFont(TextRole::SmallButton);
}

namespace {
// The text breathes a little more than the face's own line height.
int lineSpacing() {
    // The value is computed once, so later font changes are not picked up. With a pixel size of
    // 14, qRound(18.48) gives 18, which is used when the face's own height is smaller.
    static const int spacing =
        std::max(QFontMetrics(textFont()).height(), qRound(textFont().pixelSize() * 1.32));
    return spacing;
}
}  // namespace

namespace {
// Besides \n and \r, NEL (0x85), LINE SEPARATOR and PARAGRAPH SEPARATOR also count as breaks.
bool isBreak(char16_t c) {
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}
bool hasBreak(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return isBreak(c.unicode()); });
}
}  // namespace

// Text without breaks is returned as is. Otherwise each break becomes QChar::LineSeparator, which
// QTextLayout breaks on, so "a\r\nb" becomes "a\r" followed by a separator and "b".
QString layoutText(const QString& text) {
    if (!hasBreak(text)) return text;
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char16_t c = out.at(i).unicode();
        if (!isBreak(c)) continue;
        // The \r of a \r\n pair stays: the layout gives it no width and no
        // fallback face (a joiner would pull one in and shift the line), and
        // the \n after it makes the pair one break.
        if (c == u'\r' && i + 1 < out.size() && out.at(i + 1) == u'\n') continue;
        out[i] = QChar(QChar::LineSeparator);
    }
    return out;
}

int layoutLines(QTextLayout& layout, int width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const int spacing = lineSpacing();
    // This offset centres the face in the taller line spacing; with a spacing of 18 and a font
    // height of 16 the offset is 1.
    const qreal nudge = (spacing - QFontMetricsF(layout.font()).height()) / 2;
    int lines = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, lines * spacing + nudge));
        ++lines;
    }
    layout.endLayout();
    // Empty text still reports one line, so every row keeps at least one line's height.
    return std::max(1, lines) * spacing;
}

// The fast path must agree with layoutLines, which is why it also returns lineSpacing and not the
// font height.
int textHeight(const QString& text, int width) {
    // One line needs no layout: most previews of short dictations fit.
    if (!hasBreak(text) && QFontMetrics(textFont()).horizontalAdvance(text) <= width) {
        return lineSpacing();
    }
    QTextLayout layout(layoutText(text), textFont());
    // The layout is thrown away right after measuring, so caching its glyphs would only cost
    // memory.
    layout.setCacheEnabled(false);
    return layoutLines(layout, width);
}

QRectF copyButtonRect(const QRectF& meta, bool copied) {
    const int label = QFontMetrics(buttonFont()).horizontalAdvance(copyLabel(copied));
    const double width = kButtonPaddingX + kButtonIcon + kButtonGap + label + kButtonPaddingX;
    // The button is right-aligned inside the metadata strip and takes its full height; its width
    // changes between "Copy" and "Copied".
    return {meta.right() - width, meta.top(), width, meta.height()};
}

// The first row gets kEdgeGap above it and the last gets kEdgeGap below it in place of kRowGap.
// The font measurements are cached in statics, so they assume the fonts never change.
RowGeometry rowGeometry(int rowWidth, int textHeight, bool showMore, bool first, bool last) {
    // Measured once: every row asks, and a long list has many rows.
    static const int showMoreHeight = QFontMetrics(showMoreFont()).height();
    static const int showMoreWidth = QFontMetrics(showMoreFont()).horizontalAdvance(showMoreText());
    static const int metaHeight = QFontMetrics(buttonFont()).height() + 2 * kButtonPaddingY;

    RowGeometry g;
    const int top = first ? kEdgeGap : 0;
    const int width = textWidth(rowWidth);
    const int x = kSideInset + kCardPadding;
    double y = top + kCardPadding;
    g.text = QRectF(x, y, width, textHeight);
    y += textHeight + kItemSpacing;
    if (showMore) {
        g.showMore = QRectF(x, y, showMoreWidth, showMoreHeight);
        y += showMoreHeight + kItemSpacing;
    }
    g.meta = QRectF(x, y, width, metaHeight);
    y += metaHeight + kCardPadding;
    g.card = QRectF(kSideInset, top, rowWidth - 2 * kSideInset, y - top);
    // The height is rounded up, so rows with fractional geometry never overlap.
    g.height = static_cast<int>(std::ceil(y)) + (last ? kEdgeGap : kRowGap);
    return g;
}

// tree_ is 1-based with n+1 slots, and i & (~i + 1) is i's lowest set bit. For i = 6 that bit is
// 2, so node 6 adds itself to its parent, node 8.
void RowHeights::reset(std::vector<int> heights) {
    heights_ = std::move(heights);
    // Linear build: each node adds itself to its parent once.
    tree_.assign(heights_.size() + 1, 0);
    for (size_t i = 1; i <= heights_.size(); ++i) {
        tree_[i] += heights_[i - 1];
        const size_t parent = i + (i & (~i + 1));
        if (parent <= heights_.size()) tree_[parent] += tree_[i];
    }
}

void RowHeights::setHeight(int row, int height) {
    // Row r is stored at tree index r+1. For row 2 the delta reaches indices 3, 4, 8 and so on
    // while they stay within the tree.
    const qint64 delta = height - heights_[static_cast<size_t>(row)];
    if (delta == 0) return;
    heights_[static_cast<size_t>(row)] = height;
    for (size_t i = static_cast<size_t>(row) + 1; i < tree_.size(); i += i & (~i + 1)) {
        tree_[i] += delta;
    }
}

qint64 RowHeights::top(int row) const {
    qint64 sum = 0;
    // The row is clamped to [0, count()], so top(count()) is the total height. For row 5 the loop
    // sums tree_[5] and tree_[4], which together cover rows 0 to 4.
    for (size_t i = static_cast<size_t>(std::clamp(row, 0, count())); i > 0; i -= i & (~i + 1)) {
        sum += tree_[i];
    }
    return sum;
}

// The descent counts the rows that lie entirely above y, which is the index of the row containing
// y. With heights 10, 20 and 30, y = 10 skips tree_[2] (30) and takes tree_[1] (10), so the result
// is row 1, while y = 9 gives row 0.
int RowHeights::rowAt(qint64 y) const {
    if (y < 0 || y >= total()) return -1;
    // Descend the tree: the last position whose prefix sum is <= y.
    size_t position = 0;
    size_t step = 1;
    while (step * 2 <= heights_.size()) step *= 2;
    for (; step > 0; step /= 2) {
        if (position + step <= heights_.size() && tree_[position + step] <= y) {
            position += step;
            y -= tree_[position];
        }
    }
    return static_cast<int>(position);
}

}  // namespace history

// ---------------------------------------------------------------------------

HistoryListModel::HistoryListModel(QObject* parent) : QAbstractListModel(parent) {}

void HistoryListModel::setEntries(QList<HistoryEntry> entries) {
    beginResetModel();
    entries_ = std::move(entries);
    // Every flag and cache is cleared along with the entries, so no row inherits an old row's
    // expansion, copied mark or measurement.
    states_.assign(entries_.size(), RowState{});
    endResetModel();
}

int HistoryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const int row = index.row();
    switch (role) {
        case Qt::DisplayRole:
            return shownText(row);
        case Qt::AccessibleTextRole: {
            // Read whole, also while the row shows only its preview.
            const HistoryEntry& e = entries_.at(row);
            // When the full text is empty, the preview is read instead.
            return e.fullText.isEmpty() ? e.textPreview : e.fullText;
        }
        case ExpandedRole:
            return isExpanded(row);
        case CopiedRole:
            return isCopied(row);
        case ShowMoreRole:
            return showsMore(row);
        case MetadataRole:
        // The visible metadata and the screen reader's description are the same four texts joined
        // with ", ".
        case Qt::AccessibleDescriptionRole: {
            QStringList parts;
            for (const history::MetaItem& item : history::metadata(entry(row))) parts << item.text;
            return parts.join(QStringLiteral(", "));
        }
        default:
            return {};
    }
}

bool HistoryListModel::isExpanded(int row) const {
    return states_.at(row).expanded;
}

void HistoryListModel::setExpanded(int row, bool expanded) {
    if (states_.at(row).expanded == expanded) return;
    states_[row].expanded = expanded;
    const QModelIndex at = index(row);
    // DisplayRole is included because expanding switches the shown text between the preview and
    // the full text.
    emit dataChanged(at, at, {Qt::DisplayRole, ExpandedRole, ShowMoreRole});
}

bool HistoryListModel::isCopied(int row) const {
    return states_.at(row).copied;
}

bool HistoryListModel::hasMoreText(int row) const {
    const RowState& state = states_.at(row);
    // The value -1 means not yet known; once computed, the flag stays until setEntries resets it.
    if (state.longText < 0) state.longText = history::hasMoreText(entries_.at(row)) ? 1 : 0;
    return state.longText == 1;
}

bool HistoryListModel::showsMore(int row) const {
    return !states_.at(row).expanded && hasMoreText(row);
}

QString HistoryListModel::shownText(int row) const {
    const HistoryEntry& e = entries_.at(row);
    const RowState& state = states_.at(row);
    if (state.expanded) return e.fullText;
    if (!hasMoreText(row)) return e.textPreview;
    // A null preview means not yet computed, which keeps a computed but empty preview apart from a
    // missing one.
    if (state.preview.isNull()) state.preview = history::previewText(e.fullText);
    return state.preview;
}

int HistoryListModel::shownTextHeight(int row, int width) const {
    const RowState& state = states_.at(row);
    // The cache is keyed on width and expansion; a text change always comes through setEntries,
    // which clears the cache.
    if (state.measuredWidth != width || state.measuredExpanded != state.expanded) {
        state.measuredHeight = history::textHeight(shownText(row), width);
        state.measuredWidth = width;
        state.measuredExpanded = state.expanded;
    }
    return state.measuredHeight;
}

void HistoryListModel::copy(int row) {
    if (row < 0 || row >= rowCount()) return;
    // The whole text, also while the row shows only the preview.
    copyResultText(entries_.at(row).fullText);
    setCopied(row, true);
    QPointer<HistoryListModel> self(this);
    const QUuid id = entries_.at(row).id;
    // Capturing the entry's id means a replaced list whose row now holds another entry keeps that
    // entry's copied mark.
    TimeService::shared().singleShot(kCopiedFor, [self, row, id] {
        // The list may have been replaced meanwhile.
        if (self && row < self->rowCount() && self->entries_.at(row).id == id) {
            self->setCopied(row, false);
        }
    });
}

void HistoryListModel::setCopied(int row, bool copied) {
    if (states_.at(row).copied == copied) return;
    states_[row].copied = copied;
    const QModelIndex at = index(row);
    emit dataChanged(at, at, {CopiedRole});
}

}  // namespace pralo
