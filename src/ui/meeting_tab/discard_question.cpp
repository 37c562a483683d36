/*
 * Asks whether to discard an unsaved meeting, shown over its review and tied to the meeting
 * controller for as long as it is open. ask reuses an unfinished question on the same host, or
 * else makes a new one. The constructor holds the controller's auto-send, and closing releases it
 * exactly once, whether it runs on close or from the destructor. While the question is open it
 * follows the controller's save, segment, missing-part and activity signals and finishes itself
 * once the meeting no longer counts as unsaved. The lose answer calls discardMeeting.
 */
#include "ui/meeting_tab/discard_question.h"

#include <QAccessibleWidget>
#include <QLabel>

#include "meeting/meeting_file.h"
#include "meeting/meeting_mode_controller.h"
#include "surfaces/accessible_factory.h"
#include "surfaces/keyboard_focus.h"
#include "ui/home/home_controls.h"
#include "ui/meeting_tab/review_frame.h"
#include "ui/meeting_tab/review_support.h"

namespace pralo {

QString DiscardQuestion::question() {
    return QStringLiteral("This meeting is not saved. Discard it?");
}

// With no saved time the text is empty, so the detail label has nothing to show.
QString DiscardQuestion::savedPartText(const std::optional<QDateTime>& savedAt) {
    if (!savedAt) return {};
    return QStringLiteral("The part saved at %1 stays in History; the rest is lost.")
        .arg(meetingTimeText(*savedAt));
}

// Walks up from `from`, starting with `from` itself, to the nearest ReviewFrame. Without one the
// top-level window is the host, and a null `from` gives null.
QWidget* DiscardQuestion::hostOf(QWidget* from) {
    for (QWidget* w = from; w; w = w->parentWidget()) {
        if (qobject_cast<ReviewFrame*>(w)) return w;
    }
    return from ? from->window() : nullptr;
}

DiscardQuestion* DiscardQuestion::openOver(QWidget* from) {
    QWidget* host = hostOf(from);
    if (!host) return nullptr;
    // Only direct children of the host count, and finished questions are skipped, so one that is
    // still closing does not stand in for a new one.
    for (auto* open : host->findChildren<DiscardQuestion*>(Qt::FindDirectChildrenOnly)) {
        if (!open->isFinished()) return open;
    }
    return nullptr;
}

DiscardQuestion* DiscardQuestion::ask(QWidget* from, MeetingModeController& controller) {
    if (DiscardQuestion* open = openOver(from)) {
        // A second ask moves the keyboard to Keep, the answer that changes nothing, instead of
        // stacking another question.
        focusWithRing(open->keepButton());
        return open;
    }
    QWidget* host = hostOf(from);
    if (!host) return nullptr;
    auto* question = new DiscardQuestion(host, controller);
    question->open();
    return question;
}

DiscardQuestion::DiscardQuestion(QWidget* host, MeetingModeController& controller)
    : MeetingQuestion(host, question(), savedPartText(controller.savedPartTime()),
                      QStringLiteral("Discard"), QStringLiteral("Keep")),
      controller_(&controller) {
    installAccessibleFactory<DiscardQuestion>([](DiscardQuestion* view) {
        return new QAccessibleWidget(view, QAccessible::AlertMessage);
    });
    setObjectName(QStringLiteral("discardMeetingQuestion"));
    card()->setObjectName(QStringLiteral("discardQuestionCard"));
    questionLabel()->setObjectName(QStringLiteral("discardQuestionText"));
    detailLabel()->setObjectName(QStringLiteral("discardQuestionSavedPart"));
    loseButton()->setObjectName(QStringLiteral("discardQuestionDiscard"));
    keepButton()->setObjectName(QStringLiteral("discardQuestionKeep"));
    // The controller is captured as a QPointer, so if the controller has been deleted by the time
    // the meeting is lost, nothing is called.
    connect(this, &MeetingQuestion::lost, this, [controller = controller_] {
        if (controller) controller->discardMeeting();
    });
    for (auto signal :
         {&MeetingModeController::saveErrorChanged, &MeetingModeController::segmentsChanged,
          &MeetingModeController::missingPartsChanged, &MeetingModeController::isActiveChanged,
          &MeetingModeController::isStoppingChanged}) {
        connect(&controller, signal, this, &DiscardQuestion::followMeeting);
    }
    // This hold is paired with releaseAutoSend in closing.
    controller.holdAutoSend();
}

DiscardQuestion::~DiscardQuestion() {
    // closing also runs from here, and released_ keeps the release to one even when closing has
    // already run.
    closing();
}

void DiscardQuestion::closing() {
    if (released_) return;
    released_ = true;
    if (controller_) controller_->releaseAutoSend();
}

void DiscardQuestion::followMeeting() {
    // Once finished, later controller signals are ignored, and a deleted controller stops the
    // follow-up too.
    if (!controller_ || isFinished()) return;
    // A meeting whose every part is still missing holds no segment, but its
    // parts are all the same not saved.
    const bool stillUnsaved =
        reviewActions(*controller_).askBeforeClearing &&
        (!controller_->segments().isEmpty() || controller_->missingParts() > 0);
    // The question stays open only while the review still asks before clearing and something of
    // the meeting remains; otherwise it finishes without discarding.
    if (!stillUnsaved) finish(true);
}

}  // namespace pralo
