#pragma once

#include <functional>

#include <QString>
#include <QWidget>

class QAbstractButton;

#include "ui/meeting_tab/meeting_tab_state.h"
#include "ui/meeting_tab/meeting_tab_style.h"

namespace pralo {

class MeetingModeController;

// Pieces the review screens share: the suggested export name, the Export .md
// procedure, copying to the clipboard, the e-mail button and the status line.

// `name` reduced to one plain file name: folder separators and control
// characters become underscores, and a name of dots only (or no name) becomes
// underscores, so it can never point at a folder.
QString plainFileName(QString name);

// The file name an export suggests: the subject with its spaces turned into
// underscores, lower-cased, else `fallback`; then ".md". The result is always
// one plain file name (no folder part, no "." or ".." and no control
// characters), whatever the subject holds.
QString suggestedExportName(const QString& subject, const QString& fallback);

// Writes `text` as UTF-8 to `path`, atomically, replacing a file already there.
// Returns the error's description, empty on success.
QString writeExportedMarkdown(const QString& path, const QString& text);

// Where an export is offered first: the user's documents folder, else the
// home folder where there is none.
QString exportFolder();

// Asks where to save a markdown export (a free-standing save dialog offering
// `suggestedName` in the export folder), then produces the text and writes
// it. Cancel does nothing; a failed write is reported in a message box.
// Returns at once; the dialog lives until the user answers it.
void exportMarkdown(QWidget* parent, const QString& suggestedName, std::function<QString()> text);

// Puts `text` on the clipboard as plain text, replacing what was there.
void copyToPasteboard(const QString& text);

// "<prefix><elapsed> — <n> segments — <k> speakers" of the controller's last
// run, followed by " — <m> parts could not be transcribed" when some were not.
QString reviewStatusLine(const QString& prefix, const MeetingModeController& controller);

// The review's actions for the controller's present state.
ReviewActions reviewActions(const MeetingModeController& controller);

// Keeps a button that empties the finished meeting ("Clear", "New Session",
// "New Meeting", "Discard") disabled for as long as the meeting may not be
// emptied: while it runs and while its stop is finishing.
void followClearingRule(QAbstractButton* button, const MeetingModeController& controller);

// Keeps a button that copies, exports or sends the run disabled until its stop
// has finished, so that none of them misses the last parts.
void followSharingRule(QAbstractButton* button, const MeetingModeController& controller);

// What the review's emptying buttons do: a saved meeting is emptied at once;
// one whose file could not be written only after the user has confirmed, in
// the question over the review `parent` belongs to (DiscardQuestion), that it
// may be lost. Nothing while the run is still finishing.
void clearOrDiscardMeeting(QWidget* parent, MeetingModeController& controller);

// A review's e-mail button: the envelope and `title` while idle or after a
// failure, a small spinner and "Sending..." while sending (then disabled), the
// checkmark and "Sent!" in the success colour after a send. It follows the tab
// state's review e-mail status for as long as it lives; given a controller,
// it also stays disabled until that controller's stop has finished.
FlatButton* makeEmailButton(const QString& title, MeetingTabState& state, QWidget* parent = nullptr,
                            const MeetingModeController* waitForStop = nullptr);

}  // namespace pralo
