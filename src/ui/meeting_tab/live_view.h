#pragma once

#include <functional>

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

#include "meeting/meeting_types.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStackedWidget;
class QTextEdit;
class QHBoxLayout;

namespace pralo {

class FlatButton;
class LiveWaveformView;
class MeetingModeController;
class MeetingTabState;
class PulseEffect;

// A speaker's name as typed, made one line: each run of blanks that holds a
// line break or a tab becomes one space, and blanks at both ends go.
QString oneLineSpeakerName(const QString& typed);

// "1 segment", else "<n> segments".
QString segmentCountText(qsizetype count);

// A running time in words, for a screen reader: "1 hour 2 minutes 5 seconds",
// "12 minutes", "0 seconds"; whole seconds.
QString spokenElapsedTime(double seconds);

// The live transcript's rows: the controller's segments in chunk order. A
// segment that arrives is inserted as one row; anything else resets the list.
class TranscriptModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { SegmentIdRole = Qt::UserRole + 1, TimeRole, SpeakerNameRole, BookmarkedRole };

    explicit TranscriptModel(MeetingModeController& controller, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const TranscriptSegment& segment(int row) const { return rows_[row]; }
    const QList<TranscriptSegment>& rows() const { return rows_; }
    // Follows the controller's segments.
    void sync();
    // Names or bookmarks changed: every row repaints.
    void refreshAll();

private:
    MeetingModeController& controller_;
    QList<TranscriptSegment> rows_;  // by index
};

// Paints a transcript row: avatar, name in the speaker's colour, time, star,
// and the text wrapped to the width, on a card (orange tint when bookmarked).
// Heights are kept per segment and
// width, so long meetings lay out fast.
class TranscriptDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TranscriptDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The height of a row as wide as `rowWidth`.
    int rowHeight(const QModelIndex& index, int rowWidth) const;
    // A row's text can be selected: the row that becomes current shows its
    // text in a read-only, selectable label over the painted one.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    // Where a row's text is, for a row drawn in `rowRect`.
    QRect textRect(const QRect& rowRect) const;

    // Where a row's star is, for a row drawn in `rowRect`.
    QRect starRect(const QRect& rowRect) const;

private:
    // Looked up once: rows are measured and painted on every new segment.
    QFont nameFont_;
    QFont timeFont_;
    QFont textFont_;
    QFontMetrics nameMetrics_;
    QFontMetrics textMetrics_;
    int headerHeight_;
    mutable QHash<QUuid, QPair<int, int>> heights_;  // segment id: width, height
    mutable QPersistentModelIndex editing_;          // the row whose text is open
};

// Turns a left click on a transcript row's star into `onStar(row)`. The click
// does not reach the list, so a row whose text is open keeps its star.
void watchTranscriptStars(QListView* list, std::function<void(int row)> onStar);

// Makes `list` a list of transcript rows over `model`: painted rows on a clear
// ground without frame or selection, whose text becomes selectable when the
// row is clicked, and whose star calls `onStar(row)`.
void setUpTranscriptList(QListView* list, TranscriptModel* model,
                         std::function<void(int row)> onStar);

// Bookmarks the segment shown in `row` of `model`, or takes its bookmark away.
void toggleBookmarkAt(MeetingModeController& controller, const TranscriptModel& model, int row);

// The live view of a running meeting or transcription: status, elapsed time
// and segment count; speaker chips with renaming; the listening state with
// its waveform before the first segment; then the transcript (with the notes
// editor in meeting mode) or the running text (transcription mode); "Copy
// All" and the stop button.
class LiveView : public QWidget {
    Q_OBJECT
public:
    enum class Content { listening, split, transcriptionText };

    LiveView(MeetingModeController& controller, MeetingTabState& state,
             std::function<void()> onStopMeeting, QWidget* parent = nullptr);

    Content content() const { return content_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* elapsedLabel() const { return elapsed_; }
    QLabel* countLabel() const { return count_; }
    QWidget* statusDot() const { return dot_; }
    PulseEffect* pulse() const { return pulse_; }
    QWidget* chipsRow() const { return chips_; }
    // The chip name buttons and the rename field, by speaker id.
    FlatButton* chipName(int speakerId) const;
    QLineEdit* renameField() const { return renameField_; }
    LiveWaveformView* waveform() const { return waveform_; }
    QLabel* listeningHint() const { return hint_; }
    QListView* transcriptList() const { return list_; }
    // The segments in chunk order: the rows of the list, or behind the running text.
    TranscriptModel* transcriptModel() const { return model_; }
    QPlainTextEdit* notesEditor() const { return notes_; }
    QTextEdit* transcriptionText() const { return text_; }
    FlatButton* stopButton() const { return stop_; }
    FlatButton* copyAllButton() const { return copyAll_; }

    // The chip actions.
    void beginSpeakerRename(const Speaker& speaker);
    void commitSpeakerRename();
    void toggleBookmark(int row);

private:
    void followSegments();
    void followNames();
    void rebuildChips();
    void showContent(Content content);
    void insertTranscriptionRow(int row);
    void resetTranscriptionText();
    // Tab goes as the view reads: speakers, transcript, notes, then the
    // bottom bar (parts made later would otherwise come last).
    void orderTabStops();

    MeetingModeController& controller_;
    MeetingTabState& state_;
    bool transcriptionMode_;
    Content content_ = Content::listening;
    qsizetype shownCount_ = -1;

    QWidget* dot_;
    PulseEffect* pulse_;
    QLabel* status_;
    QLabel* elapsed_;
    QLabel* count_;
    QWidget* chips_;
    QWidget* chipsDivider_;
    QHBoxLayout* chipsLayout_;
    QList<int> chipSpeakers_;
    QLineEdit* renameField_ = nullptr;
    QStackedWidget* stack_;
    QWidget* listening_;
    LiveWaveformView* waveform_;
    QLabel* hint_;
    QWidget* split_ = nullptr;
    QListView* list_ = nullptr;
    TranscriptModel* model_ = nullptr;
    QPlainTextEdit* notes_ = nullptr;
    QTextEdit* text_ = nullptr;
    FlatButton* stop_;
    FlatButton* copyAll_;
};

}  // namespace pralo
