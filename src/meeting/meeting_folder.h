#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

#include "meeting/meeting_archive.h"

namespace pralo {

// The meetings folder (~/.pralo/meetings by default): one Markdown file per
// meeting, written atomically with mode 0600 into a 0700 folder. Beside a
// meeting's file "meeting_<date>.md", the folder "meeting_<date>.parts" (0700)
// keeps the audio of its parts whose text has not come, one WAV file (0600)
// per part named "part-<index>-at-<milliseconds>ms-speaker-<id>.wav"; the
// folder goes once the last of them has its text in the file.
//
// Only bare ".md"/".txt" names of regular files directly inside the folder
// are read, rewritten or removed; a name with a separator or "..", a symbolic
// link or anything that is not a regular file is refused and logged. A parts
// folder (and each part in it) is used only when it is a real folder (file)
// of the user's own, never through a link. Loading reads and parses the files
// on worker threads.
class MeetingFolder : public MeetingArchive {
public:
    explicit MeetingFolder(QString folder);

    // "meeting_<date>.parts" for "meeting_<date>.md".
    static QString partsFolderName(const QString& fileName);
    // A part's audio file name, and the part it names (without its path);
    // none for any other name.
    static QString partFileName(const MeetingPart& part);
    static std::optional<MeetingPart> partFromFileName(const QString& name);
    // The parts kept in the parts folder `partsFolder`, in index order; empty
    // when it is missing, a link or another account's (blocking).
    static QList<MeetingPart> listParts(const QString& partsFolder);

    const QString& folder() const { return folder_; }
    // The path of a file name inside the folder.
    QString pathOf(const QString& fileName) const;

    // The new content is written to a temporary file on a worker; it takes
    // the file's name on the main thread, after `keep`.
    QCoro::Task<MeetingSave> saveMeeting(MeetingRecord record, QString fileName,
                                         WhenMissing whenMissing, KeepCheck keep) override;
    QCoro::Task<QList<PastMeeting>> loadPastMeetings() override;
    QCoro::Task<bool> saveSummary(QString fileName, EnhancedMeetingNotes notes) override;
    QCoro::Task<QList<MeetingPart>> keptParts(QString fileName) override;
    QCoro::Task<bool> placePart(QString fileName, MeetingPart part,
                                std::optional<QString> text) override;
    QCoro::Task<MeetingRemoval> trashMeeting(QString fileName) override;
    QCoro::Task<MeetingRemoval> deleteMeeting(QString fileName) override;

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
    // the name chosen and checked, the content formatted and written beside
    // it, the missing parts' audio copied into the parts folder.
    static PreparedSave prepareMeeting(const QString& folder, const MeetingRecord& record,
                                       QString fileName, WhenMissing whenMissing);

    // Removes from the parts folder of `fileName` the audio of every part not
    // among `missing` (by index), and the folder once it is empty (blocking).
    static void pruneParts(const QString& folder, const QString& fileName,
                           const QList<MeetingPart>& missing);

private:
    // Whether `fileName` names a regular file of the folder that may be
    // removed; a refused name or kind of file is logged.
    bool removable(const QString& fileName) const;
    // Writes `content` to `fileName` atomically (mode 0600).
    bool write(const QString& fileName, const QString& content) const;
    // Logs why an operation refused a file.
    static void refuse(const QString& operation, const QString& fileName, const QString& reason);

    QString folder_;
};

}  // namespace pralo
