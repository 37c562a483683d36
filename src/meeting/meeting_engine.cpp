/*
 * Adapts a MeetingModeController to the MeetingEngine interface that the application delegate
 * calls. controller() creates the pointer on first need, from the given source or else the shared
 * controller. The queries, stop, finishForQuit and generateEnhancedNotes never create it; while it
 * is null they answer idle, false or zero, or do nothing. start and clearForNewMeeting create it,
 * and sendKeptParts creates it only when the meetings folder holds a parts directory.
 */
#include "meeting/meeting_engine.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QtConcurrent/QtConcurrentRun>

#include "core/paths.h"
#include "meeting/meeting_mode_controller.h"

namespace pralo {

ControllerMeetingEngine::ControllerMeetingEngine(RecorderOf recorderOf, ControllerSource controller)
    : recorderOf_(std::move(recorderOf)), source_(std::move(controller)) {}

// Only the address is stored, once; a later call never asks source_ again, so the controller it
// returns has to stay alive while the engine uses it.
MeetingModeController& ControllerMeetingEngine::controller() {
    if (!controller_) controller_ = source_ ? &source_() : &MeetingModeController::shared();
    return *controller_;
}

bool ControllerMeetingEngine::isActive() const {
    return controller_ && (controller_->isActive() || controller_->isStopping());
}

// The checks run in this order, so a meeting that is both stopping and unsaved reports stopping,
// and unsaved outranks auto-sending.
MeetingPhase ControllerMeetingEngine::phase() const {
    if (!controller_) return MeetingPhase::idle;
    if (controller_->isActive()) return MeetingPhase::recording;
    if (controller_->isStopping()) return MeetingPhase::stopping;
    if (controller_->hasUnsavedMeeting()) return MeetingPhase::unsaved;
    if (controller_->isAutoSendRunning()) return MeetingPhase::autoSending;
    return MeetingPhase::idle;
}

bool ControllerMeetingEngine::hasSegments() const {
    return controller_ && !controller_->segments().isEmpty();
}

bool ControllerMeetingEngine::isMeetingMode() const {
    return !controller_ || controller_->meetingMode() == MeetingMode::meeting;
}

double ControllerMeetingEngine::elapsedTime() const {
    return controller_ ? controller_->elapsedTime() : 0.0;
}

void ControllerMeetingEngine::clearForNewMeeting() {
    // The same rule as the review's "Clear": never a meeting not yet saved
    // (the tray's item opens such a meeting instead of asking for this).
    controller().clearMeeting();
}

bool ControllerMeetingEngine::start(DictationRecorder& recorder) {
    // With no recorder function, or one that gives null, the start fails before the controller is
    // created.
    AudioRecorder* microphone = recorderOf_ ? recorderOf_(recorder) : nullptr;
    if (!microphone) return false;
    return controller().start(*microphone);
}

QCoro::Task<bool> ControllerMeetingEngine::stop() {
    if (!controller_) co_return false;
    QCoro::Task<bool> stopping = controller_->stop();
    co_return co_await std::move(stopping);
}

QCoro::Task<> ControllerMeetingEngine::finishForQuit() {
    if (!controller_) co_return;
    QCoro::Task<> finishing = controller_->finishForQuit();
    co_await std::move(finishing);
}

QCoro::Task<> ControllerMeetingEngine::sendKeptParts() {
    // Only the folder's path is captured, taken on the calling thread; the worker looks for
    // directories named "*.parts", leaving out "." and "..".
    QFuture<bool> looking = QtConcurrent::run([folder = Paths::meetingsDir()] {
        return !QDir(folder)
                    .entryList({QStringLiteral("*.parts")}, QDir::Dirs | QDir::NoDotAndDotDot)
                    .isEmpty();
    });
    const bool kept = co_await looking;
    if (!kept) co_return;
    QCoro::Task<> sending = controller().retryAllKeptParts();
    co_await std::move(sending);
}

QCoro::Task<> ControllerMeetingEngine::generateEnhancedNotes() {
    if (!controller_) co_return;
    QCoro::Task<> generating = controller_->generateEnhancedNotes();
    co_await std::move(generating);
}

}  // namespace pralo
