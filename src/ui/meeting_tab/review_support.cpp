/*
 * Holds the helpers both review screens use: building an export file name, running the save dialog
 * and writing the Markdown atomically, copying to the clipboard, composing the status line, and
 * enabling buttons by the run state. The button rules read reviewActions, which reduces the
 * controller to whether a run is active or stopping and whether its save failed. followRunState
 * reruns a rule on each run-state signal. makeEmailButton also reruns on the tab state's e-mail
 * status.
 */
#include "ui/meeting_tab/review_support.h"

#include <algorithm>

#include <QAbstractButton>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>

#include "core/atomic_file.h"
#include "core/counted_text.h"
#include "meeting/meeting_mode_controller.h"
#include "surfaces/style.h"
#include "surfaces/window_palette.h"
#include "ui/meeting_tab/discard_question.h"

namespace pralo {

using namespace Qt::StringLiterals;

// Each separator or control character is replaced in place and the length never changes, so "a/b"
// becomes "a_b".
QString plainFileName(QString name) {
    for (QChar& c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') ||
            c.category() == QChar::Other_Control) {
            c = QLatin1Char('_');
        }
    }
    // A name made only of dots, including the empty name, becomes that many underscores, with at
    // least one: "" gives "_" and ".." gives "__".
    if (name.count(QLatin1Char('.')) == name.size()) {
        return QString(std::max<qsizetype>(1, name.size()), QLatin1Char('_'));
    }
    return name;
}

QString suggestedExportName(const QString& subject, const QString& fallback) {
    // The dots-only check runs before ".md" is appended, so a subject "..." yields "___.md".
    QString base = subject.isEmpty() ? fallback : subject;
    // Only spaces become underscores here, and slashes are left to plainFileName: "Q3 Plan/Draft"
    // gives "q3_plan_draft.md".
    base.replace(QLatin1Char(' '), QLatin1Char('_'));
    return plainFileName(base.toLower()) + QStringLiteral(".md");
}

QString writeExportedMarkdown(const QString& path, const QString& text) {
    // The file is written with mode 0644: read-write for the owner, read-only for everyone else.
    if (writeFileAtomically(path, text.toUtf8(), 0644)) return {};
    return QStringLiteral("The file could not be written to %1.").arg(path);
}

QString exportFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // An empty location, or one that is not an existing folder, falls back to the home folder.
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
    return QDir::homePath();
}

void exportMarkdown(QWidget* parent, const QString& suggestedName, std::function<QString()> text) {
    // Free-standing, not a sheet of the window; it lives until answered.
    auto* dialog = new QFileDialog(nullptr, QStringLiteral("Export Markdown"));
    // The dialog is deleted when it closes, so it needs no owner after open returns.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Where the toolkit draws the chooser itself, it does so in the windows'
    // colours.
    dialog->setPalette(WindowPalette::qtPalette());
    dialog->setFont(styleFont(FontWeight::Regular, 13));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("Plain text (*.md *.txt)"));
    // Not wherever the program happens to have been started.
    dialog->setDirectory(exportFolder());
    dialog->selectFile(suggestedName);
    dialog->setObjectName(QStringLiteral("exportMarkdownDialog"));
    // If `parent` is destroyed while the dialog is open, the QPointer is null and the message box
    // opens without a parent instead of with a dangling one.
    QPointer<QWidget> owner(parent);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [owner, text = std::move(text)](const QString& path) {
                         // The text is produced only after a path is chosen, so a cancelled dialog
                         // never builds it.
                         if (path.isEmpty()) return;
                         const QString error = writeExportedMarkdown(path, text());
                         if (error.isEmpty()) return;
                         auto* box =
                             new QMessageBox(QMessageBox::Warning, QStringLiteral("Export Failed"),
                                             error, QMessageBox::Ok, owner);
                         box->setAttribute(Qt::WA_DeleteOnClose);
                         box->open();
                     });
    dialog->open();
}

void copyToPasteboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

QString reviewStatusLine(const QString& prefix, const MeetingModeController& controller) {
    QString line =
        prefix + controller.formattedElapsedTime() + QStringLiteral(" \u2014 ") +
        countedNoun(controller.segments().size(), "segment"_L1, "segments"_L1) +
        QStringLiteral(" \u2014 ") +
        countedNoun(uniqueSpeakers(controller.segments()).size(), "speaker"_L1, "speakers"_L1);
    // With no failed parts the line ends after the speaker count.
    if (const int failed = controller.failedChunks(); failed > 0) {
        line += QStringLiteral(" \u2014 ") + countedNoun(failed, "part"_L1, "parts"_L1) +
                QStringLiteral(" could not be transcribed");
    }
    return line;
}

ReviewActions reviewActions(const MeetingModeController& controller) {
    // Active and stopping both count as running; a non-empty save error marks the meeting as
    // unsaved, and the other overload turns the two facts into the review's flags.
    return reviewActions(controller.isActive() || controller.isStopping(),
                         !controller.saveError().isEmpty());
}

namespace {

// One tooltip for every button that the run state holds back.
const QString kAfterTheStop = QStringLiteral("Available once the meeting has finished");

// Runs `follow` now and whenever the run starts, stops or finishes stopping.
template <typename Follow>
void followRunState(QAbstractButton* button, const MeetingModeController& controller,
                    Follow follow) {
    for (auto signal :
         {&MeetingModeController::isStoppingChanged, &MeetingModeController::isActiveChanged}) {
        // The button is the connection's context, so the rule stops when the button is destroyed.
        QObject::connect(&controller, signal, button, follow);
    }
    // Applied once now so the button starts in the right state, not only after the next signal.
    follow();
}

}  // namespace

void followClearingRule(QAbstractButton* button, const MeetingModeController& controller) {
    followRunState(button, controller, [button, &controller] {
        const bool allowed = reviewActions(controller).clearEnabled;
        button->setEnabled(allowed);
        button->setToolTip(allowed ? QString() : kAfterTheStop);
    });
}

void followSharingRule(QAbstractButton* button, const MeetingModeController& controller) {
    followRunState(button, controller, [button, &controller] {
        const bool allowed = reviewActions(controller).shareEnabled;
        button->setEnabled(allowed);
        button->setToolTip(allowed ? QString() : kAfterTheStop);
    });
}

void clearOrDiscardMeeting(QWidget* parent, MeetingModeController& controller) {
    const ReviewActions actions = reviewActions(controller);
    // Nothing happens while the run or its stop is going on.
    if (!actions.clearEnabled) return;
    // Without the ask flag the meeting is emptied at once; with it, DiscardQuestion asks first and
    // decides.
    if (!actions.askBeforeClearing) {
        controller.clearMeeting();
        return;
    }
    DiscardQuestion::ask(parent, controller);
}

FlatButton* makeEmailButton(const QString& title, MeetingTabState& state, QWidget* parent,
                            const MeetingModeController* waitForStop) {
    auto* button = new FlatButton(title, parent);
    button->setFont(FontWeight::Medium, 12);
    auto follow = [button, title, &state, waitForStop] {
        const ReviewEmailStatus status = state.reviewEmailStatus();
        const bool sending = status == ReviewEmailStatus::sending;
        const bool sent = status == ReviewEmailStatus::sent;
        // Only a given controller can hold the button back; with a null one, `waiting` is always
        // false.
        const bool waiting = waitForStop && !reviewActions(*waitForStop).shareEnabled;
        // With status sending, the button shows a spinner, no symbol and "Sending..." and is
        // disabled. With status sent, it shows the checkmark, "Sent!" and the success colour. With
        // any other status, it shows the envelope and the title.
        button->setSpinning(sending);
        button->setSymbol(sending ? QString()
                          : sent  ? QStringLiteral("checkmark")
                                  : QStringLiteral("envelope"),
                          10);
        button->setText(sending ? QStringLiteral("Sending...")
                        : sent  ? QStringLiteral("Sent!")
                                : title);
        button->setColor(sent ? HomePalette::success() : HomePalette::accent());
        button->setEnabled(!sending && !waiting);
        button->setToolTip(waiting ? kAfterTheStop : QString());
        // The text changes width between states, so the layout is asked to size the button again.
        button->updateGeometry();
    };
    QObject::connect(&state, &MeetingTabState::reviewEmailStatusChanged, button, follow);
    // followRunState also runs follow once; without a controller it is run here directly, so
    // either way the button starts up to date.
    if (waitForStop) {
        followRunState(button, *waitForStop, follow);
    } else {
        follow();
    }
    return button;
}

}  // namespace pralo
