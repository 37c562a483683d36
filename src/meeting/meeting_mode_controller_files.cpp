// The meeting controller's files: saving, re-saving and splicing notes into
// meeting files, and the list of saved meetings with its search.
#include <cmath>
#include <utility>

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include "core/log.h"
#include "meeting/meeting_archive.h"
#include "meeting/meeting_mode_controller.h"

namespace pralo {

using namespace Qt::StringLiterals;

MeetingRecord MeetingModeController::meetingRecord() const {
    MeetingRecord record;
    record.enhancedNotes = enhancedNotes_;
    record.subject = subject_;
    // The meeting's start; a meeting saved without a run (as tests do) keeps
    // the date of its first save.
    record.date = meetingStartTime_.value_or(
        meetingDate_.value_or(lastSavedMeetingDate_.value_or(TimeService::shared().now())));
    record.elapsedTime = elapsedTime_;
    record.segments = segments_;
    record.speakerNames = speakerNames_;
    record.meetingTemplate = meetingTemplate_;
    record.meetingMode = meetingDate_ ? runMode_ : meetingMode_;
    record.userNotes = userNotes_;
    record.bookmarks = bookmarks_;
    record.missingParts = missingPartList();
    return record;
}

QString MeetingModeController::formattedMarkdown() const {
    return pralo::formattedMarkdown(meetingRecord());
}

QCoro::Task<> MeetingModeController::saveMeeting() {
    if (!archive_) co_return;
    requestSave(SaveKind::stop);
    co_await savesDone();
}

QCoro::Task<> MeetingModeController::resaveWithEnhancedNotes() {
    if (segments_.isEmpty() || isActive_ || stopping_ || meetingFile_.isEmpty() || !archive_)
        co_return;
    QPointer<MeetingModeController> self(this);
    const quint64 run = run_;
    requestSave(SaveKind::notes);
    co_await savesDone();
    if (!self || run != run_ || !saveError_.isEmpty()) co_return;
    QCoro::Task<> reloading = loadPastMeetings();
    co_await std::move(reloading);
}

QCoro::Task<> MeetingModeController::retrySave() {
    if ((segments_.isEmpty() && missingParts_ == 0) || !archive_) co_return;
    QPointer<MeetingModeController> self(this);
    const quint64 run = run_;
    requestSave(SaveKind::retry);
    co_await savesDone();
    // A meeting let go meanwhile has nothing new to list.
    if (!self || run != run_ || isActive_ || stopping_ || !saveError_.isEmpty()) co_return;
    QCoro::Task<> reloading = loadPastMeetings();
    co_await std::move(reloading);
}

QString MeetingModeController::saveFolder() const {
    if (saveError_.isEmpty() || saveLocation_.isEmpty()) return {};
    return QFileInfo(saveLocation_).absolutePath();
}

bool MeetingModeController::canClearMeeting() const {
    return !isActive_ && !stopping_ && saveError_.isEmpty();
}

bool MeetingModeController::clearMeeting() {
    if (!canClearMeeting()) return false;
    emptyMeeting();
    return true;
}

bool MeetingModeController::discardMeeting() {
    if (isActive_ || stopping_) return false;
    const bool unsaved = !saveError_.isEmpty();
    // A new number: a write, notes or an e-mail of the meeting let go that
    // finish later belong to no meeting. A write of it still under way is
    // dropped before it takes the file's place, so what was on disk stays as
    // it was (or absent).
    ++run_;
    *letGo_ = true;
    letGo_ = std::make_shared<bool>(false);
    // Nothing of it is kept: the audio of its missing parts that no earlier
    // write put beside a file goes too (a part with the speech service now
    // has its audio removed once it answers).
    for (const auto& [index, state] : parts_) {
        if (!state.inFlight && isTemporaryAudio(state.part.audioPath))
            QFile::remove(state.part.audioPath);
    }
    meetingFile_.clear();
    fileWritten_ = false;
    savedPartTime_.reset();
    lastSavedMeetingDate_.reset();
    setSaveError(QString());
    emptyMeeting();
    if (unsaved) log(u"[Pralo] Unsaved meeting discarded"_s);
    return true;
}

void MeetingModeController::emptyMeeting() {
    unrecordedDuration_.reset();
    cancelAutoSend();
    // Its kept parts stay beside its file, where the saved meeting sends them
    // again; late answers to this meeting change nothing any more.
    meetingCleared_ = true;
    parts_.clear();
    updateMissingParts();
    setSegments({});
    setSubject(QString());
    setEnhancedNotes(std::nullopt);
    setUserNotes(QString());
    if (failedChunks_ != 0) {
        failedChunks_ = 0;
        emit failedChunksChanged();
    }
}

void MeetingModeController::scheduleCheckpoint() {
    if (!archive_) return;
    if (stopping_) {
        // A late segment of a stopping meeting goes to disk at once.
        requestSave(SaveKind::stop);
        return;
    }
    if (!isActive_) {
        // A missing part that came after the stop: its file is written again.
        if (!meetingCleared_) requestSave(SaveKind::parts);
        return;
    }
    const double now = TimeService::shared().monotonicSeconds();
    const double interval = std::chrono::duration<double>(checkpointInterval).count();
    if (!lastCheckpoint_ || now - *lastCheckpoint_ >= interval) {
        requestSave(SaveKind::checkpoint);
        return;
    }
    if (checkpointTimer_) return;
    const auto due =
        std::chrono::milliseconds(qint64(std::ceil((*lastCheckpoint_ + interval - now) * 1000)));
    QPointer<MeetingModeController> self(this);
    checkpointTimer_ = TimeService::shared().singleShot(due, [self] {
        if (!self) return;
        self->checkpointTimer_.reset();
        if (self->isActive_) self->requestSave(SaveKind::checkpoint);
    });
}

void MeetingModeController::requestSave(SaveKind kind) {
    if (!archive_) return;
    if (checkpointTimer_) {
        // This write carries what the checkpoint would have.
        TimeService::shared().cancel(*checkpointTimer_);
        checkpointTimer_.reset();
    }
    saveWanted_ = true;
    saveLogged_ = saveLogged_ || kind != SaveKind::checkpoint;
    notesSave_ = notesSave_ || kind == SaveKind::notes;
    partsSave_ = partsSave_ || kind == SaveKind::parts;
    if (!saving_) runSaves();
}

QCoro::Task<> MeetingModeController::runSaves() {
    saving_ = true;
    QPointer<MeetingModeController> self(this);
    while (saveWanted_) {
        saveWanted_ = false;
        const SaveKind kind = notesSave_    ? SaveKind::notes
                              : partsSave_  ? SaveKind::parts
                              : saveLogged_ ? SaveKind::stop
                                            : SaveKind::checkpoint;
        saveLogged_ = false;
        notesSave_ = false;
        partsSave_ = false;
        // Nothing to keep (yet): no words, and no audio waiting for them.
        if (segments_.isEmpty() && missingParts_ == 0) continue;
        const quint64 run = run_;
        // A file that was written and is gone now was deleted by the user;
        // the re-saves after the stop (notes, parts that came late) respect
        // that. Every other write (and any write after a failed one) creates it.
        const bool afterStop = kind == SaveKind::notes || kind == SaveKind::parts;
        const MeetingArchive::WhenMissing whenMissing =
            afterStop && !isActive_ && !stopping_ && fileWritten_ && saveError_.isEmpty()
                ? MeetingArchive::WhenMissing::skip
                : MeetingArchive::WhenMissing::create;
        lastCheckpoint_ = TimeService::shared().monotonicSeconds();
        const QDateTime startedAt = TimeService::shared().now();
        // Asked on the main thread, where a discard happens: a meeting let go
        // while this write was under way leaves the folder as it was.
        MeetingArchive::KeepCheck keep = [letGo = letGo_] { return !*letGo; };
        QCoro::Task<MeetingSave> writing =
            archive_->saveMeeting(meetingRecord(), meetingFile_, whenMissing, std::move(keep));
        const MeetingSave save = co_await std::move(writing);
        if (!self) co_return;
        // A new meeting has started meanwhile: this outcome is not its file's.
        if (run == run_) applySave(kind, save, startedAt);
    }
    saving_ = false;
    const auto waiters = std::exchange(saveWaiters_, {});
    for (const auto& waiter : waiters) resume(waiter);
}

void MeetingModeController::applySave(SaveKind kind, const MeetingSave& save,
                                      const QDateTime& startedAt) {
    if (save.dropped) return;
    meetingFile_ = save.fileName;
    // Missing parts whose audio is kept beside the file now: the copy in the
    // chunk folder goes (once the speech service no longer reads it).
    for (auto place = save.partPaths.cbegin(); place != save.partPaths.cend(); ++place) {
        const auto it = parts_.find(place.key());
        if (it == parts_.end() || !it->second.failed) continue;
        const QString old = std::exchange(it->second.part.audioPath, place.value());
        if (old != place.value() && !it->second.inFlight && isTemporaryAudio(old))
            QFile::remove(old);
    }
    if (save.skipped) return;
    if (save.error) {
        fileWritten_ = false;
        // A checkpoint that keeps failing says so once, not every ten seconds.
        if (kind != SaveKind::checkpoint || saveError_ != *save.error) {
            log(u"[Pralo] ERROR: Meeting transcript could not be saved to "_s + save.location +
                u": "_s + *save.error);
        }
        saveLocation_ = save.location;
        setSaveError(*save.error, save.errorNumber);
        return;
    }
    fileWritten_ = true;
    savedPartTime_ = startedAt;
    lastSavedMeetingDate_ = meetingDateFromFileName(save.fileName);
    const bool recovered = !saveError_.isEmpty();
    setSaveError(QString());
    // A stopped meeting whose file failed is recorded now that it is saved.
    if (!stopping_) recordOnceSaved();
    if (kind == SaveKind::notes) {
        log(u"[Pralo] Meeting re-saved with enhanced notes"_s);
    } else if (kind != SaveKind::checkpoint || recovered) {
        log(u"[Pralo] Meeting transcript saved to "_s + save.location);
    }
    // The list shows the stopped meeting as its file is now.
    if (kind == SaveKind::parts && !isActive_ && !stopping_) loadPastMeetings();
}

MeetingModeController::WaitAwaiter MeetingModeController::savesDone() {
    if (!saving_ && !saveWanted_) return {};
    auto waiter = std::make_shared<Waiter>();
    saveWaiters_.push_back(waiter);
    return {waiter};
}

QCoro::Task<> MeetingModeController::saveSummaryToPastMeeting(QString fileName,
                                                              EnhancedMeetingNotes notes) {
    if (!archive_) co_return;
    QPointer<MeetingModeController> self(this);
    QCoro::Task<bool> writing = archive_->saveSummary(fileName, notes);
    const bool written = co_await std::move(writing);
    if (!self || !written) co_return;
    QCoro::Task<> reloading = loadPastMeetings();
    co_await std::move(reloading);
    if (!self) co_return;
    log(u"[Pralo] Saved summary to past meeting: "_s + logExcerpt(fileName));
}

QCoro::Task<MeetingRemoval> MeetingModeController::deleteMeeting(PastMeeting meeting) {
    QCoro::Task<MeetingRemoval> removing = removeMeeting(meeting.id, false);
    co_return co_await std::move(removing);
}

QCoro::Task<MeetingRemoval> MeetingModeController::deleteMeetingForGood(PastMeeting meeting) {
    QCoro::Task<MeetingRemoval> removing = removeMeeting(meeting.id, true);
    co_return co_await std::move(removing);
}

QCoro::Task<MeetingRemoval> MeetingModeController::removeMeeting(QString fileName, bool forGood) {
    if (!archive_) co_return MeetingRemoval::refused;
    QPointer<MeetingModeController> self(this);
    QCoro::Task<MeetingRemoval> removing =
        forGood ? archive_->deleteMeeting(fileName) : archive_->trashMeeting(fileName);
    const MeetingRemoval removal = co_await std::move(removing);
    if (!self) co_return removal;
    // Nothing changed when no trash took it: the user is asked first.
    if (removal != MeetingRemoval::noTrash) {
        QCoro::Task<> reloading = loadPastMeetings();
        co_await std::move(reloading);
    }
    co_return removal;
}

QList<PastMeeting> MeetingModeController::filteredPastMeetings() const {
    const QString query = normalizedSearchQuery(searchQuery_);
    if (query.isEmpty()) return pastMeetings_;
    return matchesSearch(pastMeetings_, query);
}

std::optional<QString> MeetingModeController::searchSnippet(const PastMeeting& meeting) const {
    return pralo::searchSnippet(meeting, searchQuery_);
}

}  // namespace pralo
