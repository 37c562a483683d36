#include "meeting/meeting_folder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include "core/atomic_file.h"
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

}  // namespace

MeetingFolder::MeetingFolder(QString folder) : folder_(std::move(folder)) {}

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
    for (const QString& name :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (name.endsWith(u".md"_s) || name.endsWith(u".txt"_s)) names << name;
    }
    std::function<std::optional<PastMeeting>(const QString&)> read =
        [folder](const QString& name) -> std::optional<PastMeeting> {
        QString refusal;
        std::optional<QByteArray> bytes = readMeetingFile(folder, name, &refusal);
        if (!bytes) {
            if (!refusal.isEmpty()) refuse(u"list"_s, name, refusal);
            return std::nullopt;
        }
        return readPastMeeting(name, std::move(*bytes));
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
        for (int step = 0;
             step < kMaxNameSteps && kindOf(pathOf(meetingFileName(named))) != Kind::missing;
             ++step)
            named = named.addSecs(1);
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
    if (prepared.written.isEmpty()) save.error = error;
    return prepared;
}

QCoro::Task<MeetingSave> MeetingFolder::saveMeeting(MeetingRecord record, QString fileName,
                                                    WhenMissing whenMissing, KeepCheck keep) {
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
        save.dropped = true;
        co_return save;
    }
    QString error;
    if (!putInPlace(prepared.written, save.location, &error, &save.errorNumber)) save.error = error;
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

QCoro::Task<> MeetingFolder::deleteMeeting(QString fileName) {
    if (!isMeetingFileName(fileName)) {
        refuse(u"delete"_s, fileName, u"not a bare meeting file name"_s);
        co_return;
    }
    const Kind kind = kindOf(pathOf(fileName));
    if (kind == Kind::missing) co_return;
    if (kind != Kind::regular) {
        refuse(u"delete"_s, fileName, refusalOf(kind));
        co_return;
    }
    ::unlink(QFile::encodeName(pathOf(fileName)).constData());
    co_return;
}

}  // namespace pralo
