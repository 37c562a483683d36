/*
 * Turns meeting notes into widgets. notesBlocks reduces an EnhancedMeetingNotes to an ordered list
 * of blocks, and NotesSectionsView::setNotes builds each block as a fixed-height section: a title
 * row, then either one selectable summary text or one marker row per item. The same title and row
 * helpers also build the "My Notes" block. TranscriptSection is a disclosure group whose heading
 * shows the segment count. Its rows come from the caller's function the first time it opens, and
 * setCount rewrites both the visible heading and the toggle's accessible name.
 */
#include "ui/meeting_tab/meeting_notes_sections.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/counted_text.h"
#include "ui/home/home_style.h"
#include "ui/meeting_tab/meeting_review_controls.h"
#include "ui/meeting_tab/meeting_tab_style.h"

namespace pralo {

using namespace Qt::StringLiterals;

// Notes that are entirely empty yield no blocks, unless additional sections are asked for.
// Additional sections are appended unfiltered, so a section with no items still yields a block,
// which setNotes draws as a title alone.
QList<NotesBlock> notesBlocks(const EnhancedMeetingNotes& notes, bool withAdditionalSections) {
    QList<NotesBlock> blocks;
    if (!notes.summary.isEmpty()) {
        blocks.append({QStringLiteral("Summary"),
                       QStringLiteral("doc.text"),
                       true,
                       notes.summary,
                       {},
                       NotesMarker::none});
    }
    // Captures `blocks` by reference, so each call appends to the same list. List blocks carry no
    // text and isSummary is false, which sends setNotes down the per-item branch.
    auto list = [&](const char* title, const char* symbol, const QStringList& items,
                    NotesMarker marker) {
        if (!items.isEmpty()) {
            blocks.append({QString::fromLatin1(title),
                           QString::fromLatin1(symbol),
                           false,
                           {},
                           items,
                           marker});
        }
    };
    list("Key Decisions", "checkmark.seal", notes.keyDecisions, NotesMarker::check);
    list("Action Items", "checkmark.circle", notes.actionItems, NotesMarker::circle);
    list("Discussion Points", "bubble.left.and.bubble.right", notes.discussionPoints,
         NotesMarker::bullet);
    list("Follow-ups", "arrow.right.circle", notes.followUps, NotesMarker::followUp);
    // Every additional section gets the same symbol and bullet marker, whatever its heading says.
    if (withAdditionalSections) {
        for (const NoteSection& section : notes.additionalSections) {
            blocks.append({section.heading,
                           QStringLiteral("list.bullet.rectangle"),
                           false,
                           {},
                           section.items,
                           NotesMarker::bullet});
        }
    }
    return blocks;
}

namespace {

QFont listFont() {
    return styleFont(FontWeight::Regular, 12);
}

// Returns a widget parented to `parent`, or nullptr for NotesMarker::none; notesListRow skips a
// null marker, so the text then starts at the row's left edge.
QWidget* markerWidget(NotesMarker marker, QWidget* parent) {
    using namespace HomePalette;
    switch (marker) {
        case NotesMarker::check: {
            // The check is a plain glyph in a default font at pixel size 11, not listFont,
            // coloured with the success colour rather than the accent.
            auto* label = new QLabel(QString(QChar(0x2713)), parent);
            label->setTextFormat(Qt::PlainText);
            QFont font = QFont();
            font.setPixelSize(11);
            label->setFont(font);
            setLabelColor(label, success());
            return label;
        }
        case NotesMarker::bullet: {
            auto* label = new QLabel(QString(QChar(0x2022)), parent);
            label->setTextFormat(Qt::PlainText);
            label->setFont(listFont());
            setLabelColor(label, accent());
            return label;
        }
        // Both symbol markers share one wrapper: a zero-spacing column with a 3 px top margin and
        // a stretch below, which lowers the symbol without changing the row's top alignment.
        case NotesMarker::circle:
        case NotesMarker::followUp: {
            // The symbol sits a little below the row's top, level with the text.
            auto* box = new QWidget(parent);
            auto* column = new QVBoxLayout(box);
            column->setContentsMargins(0, 3, 0, 0);
            column->setSpacing(0);
            column->addWidget(
                marker == NotesMarker::circle
                    ? reviewSymbol(QStringLiteral("circle"), accent(), 8, box)
                    : reviewSymbol(QStringLiteral("arrow.turn.down.right"), accent(), 9, box));
            column->addStretch();
            return box;
        }
        case NotesMarker::none:
            break;
    }
    return nullptr;
}

}  // namespace

QWidget* notesListRow(NotesMarker marker, const QString& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("notesListRow"));
    // Never squeezed below its text when the page is taller than its view.
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // A null marker adds nothing, so the row holds the label alone.
    if (QWidget* mark = markerWidget(marker, row)) {
        layout->addWidget(mark, 0, Qt::AlignTop);
    }
    auto* label =
        MeetingLook::label(text, FontWeight::Regular, 12, HomePalette::textSecondary(), row);
    label->setObjectName(QStringLiteral("notesItem"));
    label->setWordWrap(true);
    // Stretch factor 1 gives the label all the remaining width, so its word wrap has room.
    // AlignTop keeps the first line level with the marker when the text wraps onto several lines.
    layout->addWidget(label, 1, Qt::AlignTop);
    return row;
}

QWidget* notesSectionTitle(const QString& symbol, const QString& title, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(reviewSymbol(symbol, HomePalette::textPrimary(), 12, row));
    auto* label = MeetingLook::label(title, FontWeight::Bold, 12, HomePalette::textPrimary(), row);
    label->setObjectName(QStringLiteral("sectionTitle"));
    layout->addWidget(label);
    layout->addStretch();
    return row;
}

// `spacing` sets the gap between the title row and the text and is left to the caller.
QWidget* myNotesBlock(const QString& text, int spacing, QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("myNotes"));
    block->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->addWidget(
        notesSectionTitle(QStringLiteral("note.text"), QStringLiteral("My Notes"), block));
    auto* label =
        MeetingLook::label(text, FontWeight::Regular, 12, HomePalette::textSecondary(), block);
    label->setObjectName(QStringLiteral("myNotesText"));
    label->setWordWrap(true);
    // Selectable by mouse, unlike the item rows built by notesListRow.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label);
    return block;
}

// countedNoun is handed both noun forms and picks one from `count`.
QString fullTranscriptTitle(qsizetype count) {
    return QStringLiteral("Full Transcript (") + countedNoun(count, "segment"_L1, "segments"_L1) +
           QStringLiteral(")");
}

namespace {

// Built without a parent and handed to the DisclosureGroup constructor; the label is given an
// object name so the section can find it again.
QWidget* transcriptHeading(qsizetype count) {
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(reviewSymbol(QStringLiteral("text.quote"), HomePalette::accent(), 11, row));
    auto* label = MeetingLook::label(fullTranscriptTitle(count), FontWeight::DemiBold, 12,
                                     HomePalette::accent(), row);
    label->setObjectName(QStringLiteral("transcriptHeading"));
    layout->addWidget(label);
    return row;
}

}  // namespace

TranscriptSection::TranscriptSection(qsizetype count, std::function<QWidget*()> buildRows,
                                     QWidget* parent)
    : DisclosureGroup(transcriptHeading(count), parent) {
    setObjectName(QStringLiteral("transcriptSection"));
    // Only the row comes back from transcriptHeading, so the label is looked up by its object
    // name; setCount depends on this pointer.
    heading_ = findChild<QLabel*>(QStringLiteral("transcriptHeading"));
    // The toggle's accessible name repeats the title, so screen readers hear the segment count
    // too.
    toggle()->setAccessibleName(fullTranscriptTitle(count));
    // Connected first, so the rows stand before anyone else hears of the opening.
    connect(this, &DisclosureGroup::expandedChanged, this,
            [this, buildRows = std::move(buildRows)](bool expanded) {
                // Rows are built only on an opening while there is no content yet. Later closings
                // and reopenings keep the first build, so buildRows runs once for as long as that
                // content stays set.
                if (expanded && !content()) setContent(buildRows());
            });
}

void TranscriptSection::setCount(qsizetype count) {
    // Rows already built are left as they are; only the counted title changes.
    heading_->setText(fullTranscriptTitle(count));
    toggle()->setAccessibleName(fullTranscriptTitle(count));
}

NotesSectionsView::NotesSectionsView(bool withAdditionalSections, QWidget* parent)
    : QWidget(parent), withAdditional_(withAdditionalSections), layout_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("notesSections"));
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(14);
}

void NotesSectionsView::setNotes(const EnhancedMeetingNotes& notes) {
    // Cleared first, so each call rebuilds every section from the new notes rather than adding to
    // the old ones.
    clearLayout(layout_);
    for (const NotesBlock& block : notesBlocks(notes, withAdditional_)) {
        auto* section = new QWidget(this);
        section->setObjectName(QStringLiteral("notesSection"));
        section->setAccessibleName(block.title);
        // A fixed vertical policy keeps each section at its text height when the page is taller
        // than its view, as the list rows do.
        section->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        auto* column = new QVBoxLayout(section);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        column->addWidget(notesSectionTitle(block.symbol, block.title, section));
        // A summary is one wrapped, selectable label; any other block gets one non-selectable row
        // per item, with the block's marker.
        if (block.isSummary) {
            auto* text = MeetingLook::label(block.text, FontWeight::Regular, 12,
                                            HomePalette::textSecondary(), section);
            text->setObjectName(QStringLiteral("summaryText"));
            text->setWordWrap(true);
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            column->addWidget(text);
        } else {
            for (const QString& item : block.items) {
                column->addWidget(notesListRow(block.marker, item, section));
            }
        }
        layout_->addWidget(section);
    }
}

}  // namespace pralo
