#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <vector>

#include <QAbstractListModel>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>

#include "core/stats_store.h"

class QTextLayout;
#include "surfaces/style.h"

namespace pralo {

// What one history row shows, worked out apart from the painting.
namespace history {

// An entry shows "Show more..." when its text has more than 80 characters
// (user-perceived characters, as the preview is cut).
bool hasMoreText(const HistoryEntry& entry);
// What such an entry shows while collapsed: its first words, at most 80
// characters, ending at a word with an ellipsis.
QString previewText(const QString& text);

struct MetaItem {
    QString icon;  // a name of the symbol table
    QString text;
};
// The metadata line: relative time, words, WPM and duration.
std::array<MetaItem, 4> metadata(const HistoryEntry& entry);

QString copyLabel(bool copied);  // "Copy" / "Copied"
inline const QString& showMoreText() {
    static const QString text = QStringLiteral("Show more...");
    return text;
}

// The server's history carries only what it was sent, the previews: an entry
// of this computer gets its whole text back from the local history (the same
// time stamp and preview). Entries of other computers stay as they are.
QList<HistoryEntry> withLocalTexts(QList<HistoryEntry> server, const QList<HistoryEntry>& local);

// Fonts of the row's parts.
QFont textFont();
QFont showMoreFont();
QFont metaFont();
QFont buttonFont();

// The text as the row lays it out: every line break (\n, \r and the other
// Unicode breaks; \r\n as one) becomes a line separator, which a text layout
// breaks the line at, where a plain \n would join the lines. Each character
// keeps its position, so a place in the layout is the same place in the text.
QString layoutText(const QString& text);

// Lays `layout` out in lines of `width` at the row text's line spacing
// (wrapping at word boundaries, inside a word too long for a line); gives the
// height of the text.
int layoutLines(QTextLayout& layout, int width);
// The height of `text` wrapped to `width` in the row's text font, its line
// breaks kept.
int textHeight(const QString& text, int width);

// Where the parts of a row lie, in the row's own coordinates (the row's area
// includes the gap to its neighbours). `textHeight` is the height of the text
// the row shows.
struct RowGeometry {
    QRectF card;
    QRectF text;
    std::optional<QRectF> showMore;
    QRectF meta;  // the metadata line, copy button included
    QRectF copyButton;
    int height = 0;  // of the whole row area
};
RowGeometry rowGeometry(int rowWidth, int textHeight, bool showMore, bool first, bool last);

// Insets of the list: 24 left and right, 12 above the first and below the
// last row, 8 between rows; the text sits 12 inside the card.
inline constexpr int kSideInset = 24;
inline constexpr int kEdgeGap = 12;
inline constexpr int kRowGap = 8;
inline constexpr int kCardPadding = 12;
inline constexpr int kItemSpacing = 6;

// The copy button: its symbol and label padded 8 left and right and 3 above
// and below, at the right end of the metadata line.
inline constexpr int kButtonPaddingX = 8;
inline constexpr int kButtonPaddingY = 3;
inline constexpr int kButtonIcon = 10;
inline constexpr int kButtonGap = 4;
QRectF copyButtonRect(const QRectF& meta, bool copied);

// The width the text gets in a row of `rowWidth`.
inline int textWidth(int rowWidth) {
    return std::max(1, rowWidth - 2 * kSideInset - 2 * kCardPadding);
}

// The heights of a list's rows and where each row starts, so that changing one
// row's height and finding the row at a position cost O(log n) however long
// the list is (a Fenwick tree over the heights).
class RowHeights {
public:
    void reset(std::vector<int> heights);
    int count() const { return static_cast<int>(heights_.size()); }
    int height(int row) const { return heights_[static_cast<size_t>(row)]; }
    void setHeight(int row, int height);
    // The sum of the heights of the rows above `row`.
    qint64 top(int row) const;
    qint64 total() const { return top(count()); }
    // The row covering `y`; -1 above the first or below the last row.
    int rowAt(qint64 y) const;

private:
    std::vector<int> heights_;
    std::vector<qint64> tree_;  // 1-based partial sums
};

}  // namespace history

// The history entries of the History tab and the state of each row: whether
// its whole text is shown and whether it was just copied. The state lives as
// long as the list does.
class HistoryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        ExpandedRole = Qt::UserRole + 1,
        CopiedRole,
        ShowMoreRole,
        MetadataRole,  // the metadata line as one text
    };

    // How long "Copied" shows after a copy.
    static constexpr std::chrono::milliseconds kCopiedFor{1500};

    explicit HistoryListModel(QObject* parent = nullptr);

    void setEntries(QList<HistoryEntry> entries);
    const QList<HistoryEntry>& entries() const { return entries_; }
    const HistoryEntry& entry(int row) const { return entries_.at(row); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // DisplayRole: the text the row shows (the preview, or all of it when expanded).
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    bool isExpanded(int row) const;
    void setExpanded(int row, bool expanded);
    bool isCopied(int row) const;
    // Whether the row's text is longer than its preview: it opens and closes.
    bool hasMoreText(int row) const;
    // Whether the row offers "Show more..." now (long text, not expanded).
    bool showsMore(int row) const;
    QString shownText(int row) const;

    // Puts the entry's whole text on the clipboard and shows "Copied" for
    // 1.5 s from this press (a second press does not extend it).
    void copy(int row);

    // The height of the row's shown text at `width`, remembered per width.
    int shownTextHeight(int row, int width) const;

private:
    struct RowState {
        bool expanded = false;
        bool copied = false;
        // Measured lazily: -1 unknown.
        mutable qint8 longText = -1;
        mutable QString preview;  // the collapsed text of a long one, once made
        mutable int measuredWidth = -1;
        mutable int measuredHeight = 0;
        mutable bool measuredExpanded = false;
    };
    void setCopied(int row, bool copied);

    QList<HistoryEntry> entries_;
    std::vector<RowState> states_;
};

}  // namespace pralo
