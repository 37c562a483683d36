#pragma once

#include <functional>

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "meeting/meeting_types.h"
#include "ui/meeting_tab/meeting_review_controls.h"

class QLabel;
class QVBoxLayout;

namespace pralo {

// The AI notes drawn section by section, one component for the meeting review
// and the saved-meeting view (which adds the notes' additional sections).

enum class NotesMarker { none, check, circle, bullet, followUp };

struct NotesBlock {
    QString title;
    QString symbol;
    bool isSummary = false;  // `text` is one selectable text, no rows
    QString text;
    QStringList items;
    NotesMarker marker = NotesMarker::none;
};

// The blocks to draw, in order: Summary when it has a character, each of the
// four lists when it has an entry, then (when asked) every additional section
// as it stands, empty ones included.
QList<NotesBlock> notesBlocks(const EnhancedMeetingNotes& notes, bool withAdditionalSections);

// A top-aligned row of a list marker and an item text (not selectable).
QWidget* notesListRow(NotesMarker marker, const QString& text, QWidget* parent = nullptr);

// A section title: symbol, then title, bold 12 in the main text colour.
QWidget* notesSectionTitle(const QString& symbol, const QString& title, QWidget* parent = nullptr);

// "My Notes": its title and the selectable text.
QWidget* myNotesBlock(const QString& text, int spacing, QWidget* parent = nullptr);

// "Full Transcript (<n> segments)".
QString fullTranscriptTitle(qsizetype count);

// The transcript section of the review and of a saved meeting: the quote
// symbol and the full transcript title in the accent colour beside the
// disclosure triangle. Its rows are built by `buildRows` the first time the
// section opens.
class TranscriptSection : public DisclosureGroup {
    Q_OBJECT
public:
    TranscriptSection(qsizetype count, std::function<QWidget*()> buildRows,
                      QWidget* parent = nullptr);
    void setCount(qsizetype count);

private:
    QLabel* heading_ = nullptr;
};

class NotesSectionsView : public QWidget {
    Q_OBJECT
public:
    explicit NotesSectionsView(bool withAdditionalSections, QWidget* parent = nullptr);
    // Rebuilds the sections from `notes`.
    void setNotes(const EnhancedMeetingNotes& notes);

private:
    bool withAdditional_;
    QVBoxLayout* layout_;
};

}  // namespace pralo
