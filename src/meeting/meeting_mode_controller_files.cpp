// The meeting controller's files: saving, re-saving and splicing notes into
// meeting files, and the list of saved meetings with its search.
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
    record.date = meetingStartTime_.value_or(meetingDate_.value_or(TimeService::shared().now()));
    record.elapsedTime = elapsedTime_;
    record.segments = segments_;
    record.speakerNames = speakerNames_;
    record.meetingTemplate = meetingTemplate_;
    record.meetingMode = meetingDate_ ? runMode_ : meetingMode_;
    record.userNotes = userNotes_;
    record.bookmarks = bookmarks_;
    return record;
}

QString MeetingModeController::formattedMarkdown() const {
    return pralo::formattedMarkdown(meetingRecord());
}

QCoro::Task<> MeetingModeController::saveMeeting() {
    if (!archive_) co_return;
    QPointer<MeetingModeController> self(this);
    QCoro::Task<std::optional<QDateTime>> saving = archive_->saveMeeting(*this);
    const std::optional<QDateTime> date = co_await std::move(saving);
    if (self && date) self->lastSavedMeetingDate_ = date;
}

QCoro::Task<> MeetingModeController::resaveWithEnhancedNotes() {
    if (segments_.isEmpty() || isActive_ || !lastSavedMeetingDate_ || !archive_) co_return;
    QPointer<MeetingModeController> self(this);
    QCoro::Task<bool> writing = archive_->resaveMeeting(*this, *lastSavedMeetingDate_);
    const bool written = co_await std::move(writing);
    if (!self || !written) co_return;
    QCoro::Task<> reloading = loadPastMeetings();
    co_await std::move(reloading);
    if (!self) co_return;
    log(u"[Pralo] Meeting re-saved with enhanced notes"_s);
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

QCoro::Task<> MeetingModeController::deleteMeeting(PastMeeting meeting) {
    if (!archive_) co_return;
    QPointer<MeetingModeController> self(this);
    QCoro::Task<> removing = archive_->deleteMeeting(meeting.id);
    co_await std::move(removing);
    if (!self) co_return;
    QCoro::Task<> reloading = loadPastMeetings();
    co_await std::move(reloading);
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
