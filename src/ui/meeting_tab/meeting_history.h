#pragma once

#include <optional>

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

#include "meeting/meeting_types.h"

class QLabel;
class QLineEdit;
class QStackedLayout;

namespace pralo {

class FlatButton;
class MeetingModeController;
class MeetingTabState;
class PaintedListView;

// The details line of a history row: the date, then the duration, the
// segment count ("1 seg", "12 segs") and, from two speakers on, the speaker
// count, each piece after a middle dot. The speaker piece is only its number
// here: the row draws the "person.2" symbol before it.
struct HistoryDetails {
    QStringList pieces;           // in order, without dots
    std::optional<int> speakers;  // shown with the symbol, last
};
HistoryDetails historyDetails(const PastMeeting& meeting);

// The rows of the history: the controller's filtered saved meetings with the
// line each one matched.
class MeetingHistoryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { SnippetRole = Qt::UserRole + 1, ModeIconRole, MeetingIdRole };

    explicit MeetingHistoryModel(MeetingModeController& controller, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const PastMeeting& meeting(int row) const { return rows_[row].meeting; }
    const std::optional<QString>& snippet(int row) const { return rows_[row].snippet; }
    // Takes the controller's list anew.
    void reload();

private:
    struct Row {
        PastMeeting meeting;
        std::optional<QString> snippet;
    };
    MeetingModeController& controller_;
    QList<Row> rows_;
};

// Paints one history row: title, details line, snippet (at most two lines),
// mode icon and chevron, with a faint divider under it.
class MeetingHistoryDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit MeetingHistoryDelegate(QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // The snippet's height at `width`: its lines as laid out, at most two.
    int snippetHeight(const QString& snippet, int width) const;
    int detailsHeight() const;

    // Looked up once: every row is measured on each keystroke of the search.
    QFont titleFont_;
    QFont smallFont_;
    QFontMetrics titleMetrics_;
    QFontMetrics smallMetrics_;
    mutable QHash<QString, QPair<int, int>> snippetHeights_;  // snippet: width, height
};

// The list of every saved meeting with its search field. The query lives in
// the controller; the list follows each keystroke and each reload.
class MeetingHistory : public QWidget {
    Q_OBJECT
public:
    MeetingHistory(MeetingModeController& controller, MeetingTabState& state,
                   QWidget* parent = nullptr);

    FlatButton* backButton() const { return back_; }
    QLineEdit* searchField() const { return search_; }
    FlatButton* clearButton() const { return clear_; }
    MeetingHistoryModel* model() const { return model_; }
    PaintedListView* list() const { return list_; }
    enum class Content { empty, noMatches, list };
    Content content() const;
    // Opens the meeting of a row.
    void openRow(int row);
    // Puts the keyboard on the row of the meeting `id` (with its ring when
    // `withRing`); false when no row of the list shows it.
    bool focusMeeting(const QString& id, bool withRing);

private:
    void followQuery();

    MeetingModeController& controller_;
    MeetingTabState& state_;
    FlatButton* back_;
    QLineEdit* search_;
    FlatButton* clear_;
    MeetingHistoryModel* model_;
    PaintedListView* list_;
    QWidget* empty_;
    QWidget* noMatches_;
    QStackedLayout* stack_;
};

}  // namespace pralo
