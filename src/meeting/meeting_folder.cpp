#include "meeting/meeting_folder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include "core/atomic_file.h"
#include "core/desktop_trash.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/time_service.h"
#include "meeting/meeting_file.h"
#include "meeting/meeting_mode_controller.h"

namespace pralo {

using namespace Qt::StringLiterals;

namespace {

// How far a save looks for a free name when meetings started in the same second.
constexpr int kMaxNameSteps = 3600;

enum class Kind { missing, regular, symlink, other };

Kind kindOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return Kind::missing;
    if (S_ISLNK(info.st_mode)) return Kind::symlink;
    return S_ISREG(info.st_mode) ? Kind::regular : Kind::other;
}

QString refusalOf(Kind kind) {
    switch (kind) {
        case Kind::symlink:
            return u"a symbolic link"_s;
        case Kind::other:
            return u"not a regular file"_s;
        default:
            return {};
    }
}

// Maps the whole pages of fresh memory a file is about to be read into in
// one call, instead of one page fault per page as read() fills them (page
// faults are dear in virtual machines, and a folder of long meetings is
// about 100 MB).
void prefault(char* data, qsizetype size) {
#ifdef MADV_POPULATE_WRITE
    static const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (uintptr_t(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(data) + uintptr_t(size)) & ~(page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

// The largest part audio copied beside a meeting (a ten-second part is about
// 640 kB).
constexpr qint64 kMaxPartBytes = 64 * 1024 * 1024;

// A folder of the user's own that is no link; made (0700) when missing and
// `make` is set.
bool usableFolder(const QString& path, bool make) {
    return (make ? Paths::ownFolderMadeIfMissing(path)
                 : Paths::ownEntry(path, Paths::EntryKind::Folder))
        .own();
}

// A regular file of the user's own that is no link.
bool ownRegularFile(const QString& path) {
    return Paths::ownEntry(path, Paths::EntryKind::File).own();
}

void removeIfEmpty(const QString& folder) {
    ::rmdir(QFile::encodeName(folder).constData());  // fails, as it should, when not empty
}

}  // namespace

MeetingFolder::MeetingFolder(QString folder) : folder_(std::move(folder)) {}

QString MeetingFolder::partsFolderName(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return (dot > 0 ? fileName.left(dot) : fileName) + u".parts"_s;
}

QString MeetingFolder::partFileName(const MeetingPart& part) {
    const qint64 milliseconds = std::max<qint64>(0, std::llround(part.timestamp * 1000));
    return u"part-%1-at-%2ms-speaker-%3.wav"_s.arg(part.index, 4, 10, QLatin1Char('0'))
        .arg(milliseconds)
        .arg(part.speaker.id);
}

std::optional<MeetingPart> MeetingFolder::partFromFileName(const QString& name) {
    if (!name.startsWith(u"part-"_s) || !name.endsWith(u".wav"_s)) return std::nullopt;
    const QStringList pieces = name.mid(5, name.size() - 9).split(u'-');
    if (pieces.size() != 5 || pieces[1] != u"at"_s || pieces[3] != u"speaker"_s ||
        !pieces[2].endsWith(u"ms"_s)) {
        return std::nullopt;
    }
    bool indexOk = false, timeOk = false, speakerOk = false;
    const int index = pieces[0].toInt(&indexOk);
    const qint64 milliseconds = pieces[2].chopped(2).toLongLong(&timeOk);
    const int speaker = pieces[4].toInt(&speakerOk);
    if (!indexOk || !timeOk || !speakerOk || index < 0 || milliseconds < 0 || speaker < 0 ||
        speaker > 999) {
        return std::nullopt;
    }
    MeetingPart part;
    part.index = index;
    part.timestamp = double(milliseconds) / 1000.0;
    part.speaker = Speaker::numbered(speaker);
    return part;
}

QList<MeetingPart> MeetingFolder::listParts(const QString& partsFolder) {
    QList<MeetingPart> parts;
    if (!usableFolder(partsFolder, false)) return parts;
    for (const QString& name : QDir(partsFolder).entryList(QDir::Files | QDir::System)) {
        std::optional<MeetingPart> part = partFromFileName(name);
        const QString path = partsFolder + u'/' + name;
        if (!part || !ownRegularFile(path)) continue;
        part->audioPath = path;
        parts << *part;
    }
    std::sort(parts.begin(), parts.end(),
              [](const MeetingPart& a, const MeetingPart& b) { return a.index < b.index; });
    return parts;
}

void MeetingFolder::pruneParts(const QString& folder, const QString& fileName,
                               const QList<MeetingPart>& missing) {
    const QString partsFolder = folder + u'/' + partsFolderName(fileName);
    QSet<int> kept;
    for (const MeetingPart& part : missing) kept.insert(part.index);
    for (const MeetingPart& part : listParts(partsFolder)) {
        if (!kept.contains(part.index)) QFile::remove(part.audioPath);
    }
    removeIfEmpty(partsFolder);
}

QString MeetingFolder::pathOf(const QString& fileName) const {
    return folder_ + u'/' + fileName;
}

void MeetingFolder::refuse(const QString& operation, const QString& fileName,
                           const QString& reason) {
    log(u"[Pralo] ERROR: Meeting file refused ("_s + operation + u"): "_s + logExcerpt(fileName) +
        u" is "_s + reason);
}

std::optional<QByteArray> MeetingFolder::readMeetingFile(const QString& folder,
                                                         const QString& fileName,
                                                         QString* refusal) {
    if (!isMeetingFileName(fileName)) {
        if (refusal) *refusal = u"not a bare meeting file name"_s;
        return std::nullopt;
    }
    const QString path = folder + u'/' + fileName;
    const Kind kind = kindOf(path);
    if (kind != Kind::regular) {
        if (refusal) *refusal = refusalOf(kind);
        return std::nullopt;
    }
    // Opened without following a link and without waiting: the entry may have
    // been swapped since it was looked at.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (refusal && errno == ELOOP) *refusal = refusalOf(Kind::symlink);
        return std::nullopt;
    }
    std::optional<QByteArray> bytes;
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    if (known && !S_ISREG(info.st_mode)) {
        if (refusal) *refusal = refusalOf(Kind::other);
    } else if (known && info.st_size > kMaxFileBytes) {
        if (refusal) {
            *refusal = u"larger than %1 MB (%2 bytes)"_s.arg(kMaxFileBytes / (1024 * 1024))
                           .arg(qint64(info.st_size));
        }
    } else if (known) {
        QByteArray data;
        data.resize(qsizetype(info.st_size));
        prefault(data.data(), data.size());
        qsizetype got = 0;
        bool ok = true;
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            got += n;
        }
        if (ok) {
            data.truncate(got);
            bytes = std::move(data);
        }
    }
    ::close(fd);
    return bytes;
}

QList<PastMeeting> MeetingFolder::scan(const QString& folder) {
    const QDir dir(folder);
    if (!dir.exists()) return {};
    QStringList names;
    QSet<QString> partsFolders;
    for (const QString& name :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (name.endsWith(u".md"_s) || name.endsWith(u".txt"_s)) names << name;
        if (name.endsWith(u".parts"_s)) partsFolders.insert(name);
    }
    std::function<std::optional<PastMeeting>(const QString&)> read =
        [folder, partsFolders](const QString& name) -> std::optional<PastMeeting> {
        QString refusal;
        std::optional<QByteArray> bytes = readMeetingFile(folder, name, &refusal);
        if (!bytes) {
            if (!refusal.isEmpty()) refuse(u"list"_s, name, refusal);
            return std::nullopt;
        }
        std::optional<PastMeeting> meeting = readPastMeeting(name, std::move(*bytes));
        if (meeting && partsFolders.contains(partsFolderName(name)))
            meeting->missingParts = int(listParts(folder + u'/' + partsFolderName(name)).size());
        return meeting;
    };
    const QList<std::optional<PastMeeting>> read_ = QtConcurrent::blockingMapped(names, read);
    QList<PastMeeting> meetings;
    meetings.reserve(read_.size());
    for (const auto& meeting : read_)
        if (meeting) meetings << *meeting;
    std::stable_sort(meetings.begin(), meetings.end(),
                     [](const PastMeeting& a, const PastMeeting& b) { return a.date > b.date; });
    return meetings;
}

bool MeetingFolder::write(const QString& fileName, const QString& content) const {
    return writeFileAtomically(pathOf(fileName), content.toUtf8(), 0600);
}

MeetingFolder::PreparedSave MeetingFolder::prepareMeeting(const QString& folder,
                                                          const MeetingRecord& record,
                                                          QString fileName,
                                                          WhenMissing whenMissing) {
    PreparedSave prepared;
    MeetingSave& save = prepared.save;
    auto pathOf = [&folder](const QString& name) { return folder + u'/' + name; };
    if (fileName.isEmpty()) {
        // A meeting started in the same second as a saved one keeps both files.
        QDateTime named = record.date;
        // A name is taken by a file, and by the kept parts of a meeting whose
        // file is gone.
        auto taken = [&](const QDateTime& date) {
            const QString name = meetingFileName(date);
            return kindOf(pathOf(name)) != Kind::missing ||
                   kindOf(pathOf(partsFolderName(name))) != Kind::missing;
        };
        for (int step = 0; step < kMaxNameSteps && taken(named); ++step) named = named.addSecs(1);
        fileName = meetingFileName(named);
    }
    save.fileName = fileName;
    save.location = pathOf(fileName);
    const Kind kind = kindOf(save.location);
    if (kind == Kind::missing && whenMissing == WhenMissing::skip) {
        save.skipped = true;
        return prepared;
    }
    if (kind != Kind::missing && kind != Kind::regular) {
        refuse(u"save"_s, fileName, refusalOf(kind));
        save.error = refusalOf(kind);
        return prepared;
    }
    // The data folder around it is private too when this save creates it.
    makePrivateDir(QFileInfo(folder).absolutePath(), 0700);
    makePrivateDir(folder, 0700);
    QString error;
    prepared.written = writeBeside(save.location, meetingFileContent(record).toUtf8(), 0600, &error,
                                   &save.errorNumber);
    if (prepared.written.isEmpty()) {
        save.error = error;
        return prepared;
    }
    // The audio of parts still missing goes beside the file, where it outlives
    // the run; a part whose copy fails stays where it was, and the next save
    // tries again.
    const QString partsFolder = pathOf(partsFolderName(fileName));
    for (const MeetingPart& part : record.missingParts) {
        if (QFileInfo(part.audioPath).absolutePath() == partsFolder) continue;
        const QString target = partsFolder + u'/' + partFileName(part);
        QString why;
        const std::optional<QByteArray> audio = readFileLimited(part.audioPath, kMaxPartBytes);
        if (!audio) {
            why = u"it cannot be read"_s;
        } else if (!usableFolder(partsFolder, true)) {
            why = partsFolder + u" is not a private folder of your own"_s;
        } else if (!writeFileAtomically(target, *audio, 0600, &why)) {
            why = u"it cannot be written: "_s + why;
        } else {
            save.partPaths.insert(part.index, target);
            continue;
        }
        log(u"[Pralo] ERROR: Meeting chunk %1 could not be kept beside the meeting: "_s.arg(
                part.index) +
            why);
    }
    return prepared;
}

QCoro::Task<MeetingSave> MeetingFolder::saveMeeting(MeetingRecord record, QString fileName,
                                                    WhenMissing whenMissing, KeepCheck keep) {
    const QList<MeetingPart> missing = record.missingParts;
    // Formatting a long meeting and flushing it to disk stay off the main thread.
    QFuture<PreparedSave> writing = QtConcurrent::run(
        [folder = folder_, record = std::move(record), fileName = std::move(fileName),
         whenMissing] { return prepareMeeting(folder, record, fileName, whenMissing); });
    PreparedSave prepared = co_await writing;
    MeetingSave& save = prepared.save;
    if (prepared.written.isEmpty()) co_return save;
    // Asked and put in place in one step on the main thread, so that nothing
    // the main thread does (letting the meeting go) falls between the two.
    if (keep && !keep()) {
        QFile::remove(prepared.written);
        // Nothing of a meeting let go is kept, its parts' audio neither.
        for (const QString& copy : std::as_const(save.partPaths)) QFile::remove(copy);
        if (!save.partPaths.isEmpty()) removeIfEmpty(pathOf(partsFolderName(save.fileName)));
        save.partPaths.clear();
        save.dropped = true;
        co_return save;
    }
    QString error;
    if (!putInPlace(prepared.written, save.location, &error, &save.errorNumber)) {
        save.error = error;
        co_return save;
    }
    // The file holds the text of every part that is no longer missing: their
    // audio can go.
    QFuture<void> pruning = QtConcurrent::run(
        [folder = folder_, name = save.fileName, missing] { pruneParts(folder, name, missing); });
    co_await pruning;
    co_return save;
}

QCoro::Task<QList<PastMeeting>> MeetingFolder::loadPastMeetings() {
    QFuture<QList<PastMeeting>> scanning = QtConcurrent::run([folder = folder_] {
        // This thread only waits while the pool reads the files: its place in
        // the pool goes to one more reader meanwhile (on two cores it would
        // otherwise leave a single reader).
        QThreadPool* pool = QThreadPool::globalInstance();
        pool->releaseThread();
        QList<PastMeeting> meetings = scan(folder);
        pool->reserveThread();
        return meetings;
    });
    QList<PastMeeting> meetings = co_await scanning;
    co_return meetings;
}

QCoro::Task<bool> MeetingFolder::saveSummary(QString fileName, EnhancedMeetingNotes notes) {
    QString refusal;
    const std::optional<QByteArray> bytes = readMeetingFile(folder_, fileName, &refusal);
    if (!bytes) {
        if (!refusal.isEmpty()) refuse(u"summary"_s, fileName, refusal);
        co_return false;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString content = decoder.decode(*bytes);
    if (decoder.hasError()) co_return false;
    co_return write(fileName, withNotesSections(content, notes));
}

QCoro::Task<QList<MeetingPart>> MeetingFolder::keptParts(QString fileName) {
    if (!isMeetingFileName(fileName)) {
        refuse(u"parts"_s, fileName, u"not a bare meeting file name"_s);
        co_return QList<MeetingPart>{};
    }
    QFuture<QList<MeetingPart>> listing = QtConcurrent::run(
        [partsFolder = pathOf(partsFolderName(fileName))] { return listParts(partsFolder); });
    QList<MeetingPart> parts = co_await listing;
    co_return parts;
}

QCoro::Task<bool> MeetingFolder::placePart(QString fileName, MeetingPart part,
                                           std::optional<QString> text) {
    if (!isMeetingFileName(fileName)) {
        refuse(u"parts"_s, fileName, u"not a bare meeting file name"_s);
        co_return false;
    }
    QFuture<bool> placing = QtConcurrent::run([folder = folder_, fileName, part, text] {
        // Only a part of this meeting's own folder, whatever path came along.
        const QString partsFolder = folder + u'/' + partsFolderName(fileName);
        const QString name = QFileInfo(part.audioPath).fileName();
        const QString audio = partsFolder + u'/' + name;
        if (!partFromFileName(name) || !usableFolder(partsFolder, false) || !ownRegularFile(audio))
            return false;
        if (text) {
            QString refusal;
            const std::optional<QByteArray> bytes = readMeetingFile(folder, fileName, &refusal);
            if (!bytes) {
                if (!refusal.isEmpty()) refuse(u"parts"_s, fileName, refusal);
                return false;
            }
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString content = decoder.decode(*bytes);
            if (decoder.hasError()) return false;
            const std::optional<QString> placed =
                withPlacedSegment(content, part.timestamp, part.speaker, *text);
            if (!placed) return false;
            // Placed already by a run that ended before the audio went.
            if (*placed != content &&
                !writeFileAtomically(folder + u'/' + fileName, placed->toUtf8(), 0600)) {
                return false;
            }
        }
        // Only now that the words are in the file.
        QFile::remove(audio);
        removeIfEmpty(partsFolder);
        return true;
    });
    const bool placed = co_await placing;
    co_return placed;
}

bool MeetingFolder::removable(const QString& fileName) const {
    if (!isMeetingFileName(fileName)) {
        refuse(u"delete"_s, fileName, u"not a bare meeting file name"_s);
        return false;
    }
    const Kind kind = kindOf(pathOf(fileName));
    if (kind != Kind::missing && kind != Kind::regular)
        refuse(u"delete"_s, fileName, refusalOf(kind));
    return kind == Kind::regular;
}

QCoro::Task<MeetingRemoval> MeetingFolder::trashMeeting(QString fileName) {
    if (!removable(fileName)) co_return MeetingRemoval::refused;
    QFuture<QString> moving = QtConcurrent::run([this, fileName]() -> QString {
        QStringList paths{pathOf(fileName)};
        // Its kept audio goes with it, and comes back with it.
        const QString parts = pathOf(partsFolderName(fileName));
        if (usableFolder(parts, false)) paths << parts;
        QString why;
        return DesktopTrash().moveToTrash(paths, &why) ? QString() : why;
    });
    const QString why = co_await moving;
    if (!why.isEmpty()) {
        log(u"[Pralo] Meeting could not be moved to the Trash: "_s + why);
        co_return MeetingRemoval::noTrash;
    }
    log(u"[Pralo] Meeting moved to the Trash: "_s + fileName);
    co_return MeetingRemoval::trashed;
}

QCoro::Task<MeetingRemoval> MeetingFolder::deleteMeeting(QString fileName) {
    if (!removable(fileName)) co_return MeetingRemoval::refused;
    if (::unlink(QFile::encodeName(pathOf(fileName)).constData()) != 0)
        co_return MeetingRemoval::refused;
    pruneParts(folder_, fileName, {});
    log(u"[Pralo] Meeting deleted: "_s + fileName);
    co_return MeetingRemoval::removed;
}

}  // namespace pralo
