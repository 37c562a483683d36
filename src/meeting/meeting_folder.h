#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

#include "meeting/meeting_archive.h"

namespace pralo {

// The meetings folder (~/.pralo/meetings by default): one Markdown file per
// meeting, written atomically with mode 0600 into a 0700 folder.
//
// Only bare ".md"/".txt" names of regular files directly inside the folder
// are read, rewritten or removed; a name with a separator or "..", a symbolic
// link or anything that is not a regular file is refused and logged. Loading
// reads and parses the files on worker threads.
class MeetingFolder : public MeetingArchive {
public:
    explicit MeetingFolder(QString folder);

    const QString& folder() const { return folder_; }
    // The path of a file name inside the folder.
    QString pathOf(const QString& fileName) const;

    // The new content is written to a temporary file on a worker; it takes
    // the file's name on the main thread, after `keep`.
    QCoro::Task<MeetingSave> saveMeeting(MeetingRecord record, QString fileName,
                                         WhenMissing whenMissing, KeepCheck keep) override;
    QCoro::Task<QList<PastMeeting>> loadPastMeetings() override;
    QCoro::Task<bool> saveSummary(QString fileName, EnhancedMeetingNotes notes) override;
    QCoro::Task<> deleteMeeting(QString fileName) override;

    // Every meeting of `folder`, parsed and sorted newest first (blocking;
    // what loadPastMeetings runs on a worker).
    static QList<PastMeeting> scan(const QString& folder);
    // The bytes of a meeting file `fileName` in `folder`; none when the name
    // is refused, the file is missing, not a regular file, larger than
    // kMaxFileBytes or unreadable. `refusal` gets the reason of a refusal
    // (empty for a missing or unreadable file).
    static std::optional<QByteArray> readMeetingFile(const QString& folder, const QString& fileName,
                                                     QString* refusal = nullptr);
    // The largest meeting file read (a one-hour meeting is about 100 kB).
    static constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;
    // A meeting file's new content written beside the file, not yet in place.
    struct PreparedSave {
        MeetingSave save;
        // The temporary file that holds the content; empty when there is
        // nothing to put in place (an error, or a skipped save).
        QString written;
    };
    // The first half of a save (blocking; what saveMeeting runs on a worker):
    // the name chosen and checked, the content formatted and written beside it.
    static PreparedSave prepareMeeting(const QString& folder, const MeetingRecord& record,
                                       QString fileName, WhenMissing whenMissing);

private:
    // Writes `content` to `fileName` atomically (mode 0600).
    bool write(const QString& fileName, const QString& content) const;
    // Logs why an operation refused a file.
    static void refuse(const QString& operation, const QString& fileName, const QString& reason);

    QString folder_;
};

}  // namespace pralo
