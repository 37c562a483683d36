/*
 * Keeps recordings that were not transcribed in the data folder's "untranscribed" folder, each as
 * a compact JSON description "<id>.json" beside its audio chunks "<id>.<n>.wav". keep copies the
 * chunks in, writes the description and prunes; list, find and entryIds read every description
 * back, setting aside entries that are links, another account's or unreadable. Pruning drops
 * recordings and set-aside files past the age or count limits, newest first. holdTranscript writes
 * a description holding only a transcript; settleInterrupted later hands it to History and removes
 * it. Every description write and every prune runs under one mutex, and the change notice is
 * posted only after it is released.
 */
#include "core/kept_recordings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTimeZone>

#include "core/atomic_file.h"
#include "core/data_folder.h"
#include "core/log.h"
#include "core/notification_center.h"
#include "core/paths.h"
#include "core/stats_store.h"
#include "core/time_service.h"
#include "core/write_failure.h"

namespace pralo {

namespace {

// The cap passed to readFileLimited when readAll reads a description; when no bytes come back the
// file is set aside as unreadable.
constexpr qint64 kDescriptionLimit = 4 * 1024 * 1024;
// The recorder writes 16 kHz float samples, a chunk at most 480 s long (its
// buffer holds two chunk lengths while cuts fail), about 30.7 MB; the margin
// is for the audio that comes while a cut is written, and the header. Far
// more is no chunk of ours.
constexpr qint64 kChunkLimit = 512LL * 16000 * 4 + 64 * 1024;
// Suffix of every description; readAll chops its five characters off a listed name to get the
// recording's id.
const QString kDescription = QStringLiteral(".json");
// What moveAside puts after a name: ".bad-<yyyyMMdd-HHmmss>[-<n>]".
const QString kAside = QStringLiteral(".bad-");
// Format of the stamp in a set-aside name; setAsideFiles reads exactly its length, 15 characters,
// after the last ".bad-" and parses them with it.
const QString kAsideTime = QStringLiteral("yyyyMMdd-HHmmss");

// A function-local static, so it is built on first use and shared by every thread. It is a plain
// std::mutex, not recursive: calling list() on the same thread while it is held would deadlock,
// which is why announce() always runs after the lock is released.
std::mutex& storeMutex() {
    static std::mutex mutex;
    return mutex;
}

// Declared here so KeptRecordings::prune can call it; it is defined at the end of the file.
int pruneStore(bool orphans);

void announce() {
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::KeptRecordingsChanged));
}

using Paths::EntryKind;

// What lies at `path` itself (a link is not followed).
Paths::OwnEntry fileAt(const QString& path) {
    return Paths::ownEntry(path, EntryKind::File);
}
Paths::OwnEntry folderAt(const QString& path) {
    return Paths::ownEntry(path, EntryKind::Folder);
}

// The kept recordings' writes, told once per run of failures.
FailureRun& keptRecordings() {
    // keep reports each failed write through failed() and ends the run with succeeded() once a
    // recording is kept whole.
    static FailureRun run;
    return run;
}

// Empty when the folder cannot be used, and every caller checks for that. keep, update, takeAside
// and holdTranscript use it; the readers and pruneStore use folder() as it is and check it with
// folderAt instead.
QString readyFolder() {
    return readyDataSubfolder(KeptRecordings::folder());
}

QString filePath(const QString& folder, const QString& name) {
    return folder + QLatin1Char('/') + name;
}

// Copies a chunk's audio to `target` (mode 0600) as it reads it, never
// holding it whole; the copy takes the target's name once it is complete.
// What failed: reading the audio, or writing the copy (`why` and
// `errorNumber` then say why).
enum class ChunkCopy { Copied, Unreadable, NotWritten };
// The target's directory is the store folder, so the finished copy appears there under its final
// name only by putInPlace.
ChunkCopy copyChunk(const QString& source, const QString& target, QString* why, int* errorNumber) {
    DataFileReader reader(source);
    // Only a regular file with stat information and at most kChunkLimit bytes (512 × 16000 × 4 +
    // 65536 = 32,833,536) is copied. Anything else is reported as unreadable, and no temporary
    // file is made.
    if (reader.status() != DataFileReader::Status::Regular || !reader.info() ||
        reader.info()->st_size > kChunkLimit) {
        return ChunkCopy::Unreadable;
    }
    // Makes an empty 0600 file beside the target. An empty name means it failed, and writeBeside
    // has already filled `why` and `errorNumber`.
    const QString copy = writeBeside(target, {}, 0600, why, errorNumber);
    if (copy.isEmpty()) return ChunkCopy::NotWritten;
    // Opened for append with O_NOFOLLOW, so a link put in place of the temporary file is refused
    // rather than written through.
    const int fd =
        ::open(QFile::encodeName(copy).constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    // fsync before the rename, so the name never points at audio that is not yet on disk.
    bool ok = fd >= 0 && reader.copyTo(fd) && ::fsync(fd) == 0;
    // Read before close(), which may change errno. When open failed, it holds open's error.
    const int failure = errno;
    // A failed close also fails the copy, since buffered data may be lost there.
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    if (!ok) {
        *why = QString::fromLocal8Bit(std::strerror(failure));
        *errorNumber = failure;
        // Drops the partial copy, so a failure leaves nothing at either name.
        QFile::remove(copy);
        return ChunkCopy::NotWritten;
    }
    return putInPlace(copy, target, why, errorNumber) ? ChunkCopy::Copied : ChunkCopy::NotWritten;
}

// A chunk's file name as a description may name it: "<id>.<n>.wav".
bool isChunkName(const QString& id, const QString& name) {
    // Rejects any name with a '/', so neither a description nor removeLocked can reach outside the
    // folder. For id "A", "A.2.wav" passes and "B.2.wav" does not.
    return name.startsWith(id + QLatin1Char('.')) && name.endsWith(QLatin1String(".wav")) &&
           !name.contains(QLatin1Char('/'));
}

// These keys are what descriptions already on disk hold, and contextFrom reads the same ones back;
// a renamed key reads as empty or false.
QJsonObject contextObject(const ContextReader::Context& context) {
    return {{QStringLiteral("app_name"), context.appName},
            {QStringLiteral("app_bundle_id"), context.appBundleId},
            {QStringLiteral("existing_text"), context.existingText},
            {QStringLiteral("selected_text"), context.selectedText},
            {QStringLiteral("has_text_field"), context.hasTextField},
            {QStringLiteral("words_withheld"), context.isPassword}};
}

// Missing keys give empty strings and false.
ContextReader::Context contextFrom(const QJsonObject& object) {
    ContextReader::Context context;
    context.appName = object.value(QStringLiteral("app_name")).toString();
    context.appBundleId = object.value(QStringLiteral("app_bundle_id")).toString();
    context.existingText = object.value(QStringLiteral("existing_text")).toString();
    context.selectedText = object.value(QStringLiteral("selected_text")).toString();
    context.hasTextField = object.value(QStringLiteral("has_text_field")).toBool();
    // Tried again, a password field's words stay out of History too.
    context.isPassword = object.value(QStringLiteral("words_withheld")).toBool();
    return context;
}

// The names of the causes other than a failure, in a description's
// "reason" beside the failures' own.
constexpr std::pair<KeptRecording::Cause, const char*> kCauseNames[] = {
    {KeptRecording::Cause::Stopped, "stoppedWaiting"},
    {KeptRecording::Cause::Quit, "quitBeforeTranscribed"},
    {KeptRecording::Cause::Ended, "endedBeforeTranscribed"},
};

// Cause::Failed is not in kCauseNames, so a failed recording is stored under its failure's own
// name.
QString reasonName(const KeptRecording& recording) {
    for (const auto& [cause, name] : kCauseNames) {
        if (cause == recording.cause) return QString::fromLatin1(name);
    }
    return failureName(recording.failure);
}

// Any other text, a missing "reason" among them, reads as Failed. readDescription then takes the
// failure from the same text, falling back to NoAnswer.
KeptRecording::Cause causeFromName(const QString& reason) {
    for (const auto& [cause, name] : kCauseNames) {
        if (reason == QLatin1String(name)) return cause;
    }
    return KeptRecording::Cause::Failed;
}

// Chunks are stored by bare file name, and readDescription joins them to the folder again. Times
// are written in UTC ISO form. No "transcript" key is ever written here, so a recording described
// by this always reads back through its chunks.
QByteArray describe(const KeptRecording& recording) {
    QJsonArray chunks;
    for (const KeptRecording::Chunk& chunk : recording.chunks) {
        QJsonObject entry{{QStringLiteral("file"), QFileInfo(chunk.file).fileName()}};
        if (chunk.text) entry.insert(QStringLiteral("text"), *chunk.text);
        chunks.append(entry);
    }
    QJsonObject object{{QStringLiteral("created"), recording.created.toUTC().toString(Qt::ISODate)},
                       {QStringLiteral("duration"), recording.duration},
                       {QStringLiteral("speech_ratio"), static_cast<double>(recording.speechRatio)},
                       {QStringLiteral("command_mode"), recording.commandMode},
                       {QStringLiteral("reason"), reasonName(recording)},
                       {QStringLiteral("context"), contextObject(recording.context)},
                       {QStringLiteral("chunks"), chunks},
                       {QStringLiteral("entry_id"), recording.entryId}};
    // An invalid time is left out. It then parses back as invalid, and title() falls back to
    // created.
    if (recording.recorded.isValid()) {
        object.insert(QStringLiteral("recorded"), recording.recorded.toUTC().toString(Qt::ISODate));
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The recording a description holds; none when it is not one (then it is
// moved aside by the caller).
std::optional<KeptRecording> readDescription(const QString& folder, const QString& id,
                                             const QByteArray& bytes) {
    // Malformed JSON gives a document that is not an object.
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    KeptRecording recording;
    recording.id = id;
    recording.created =
        QDateTime::fromString(object.value(QStringLiteral("created")).toString(), Qt::ISODate);
    // "created" is the one field whose absence rejects the description; it orders and ages every
    // entry.
    if (!recording.created.isValid()) return std::nullopt;
    recording.recorded =
        QDateTime::fromString(object.value(QStringLiteral("recorded")).toString(), Qt::ISODate);
    recording.duration = object.value(QStringLiteral("duration")).toDouble();
    recording.speechRatio =
        static_cast<float>(object.value(QStringLiteral("speech_ratio")).toDouble());
    recording.commandMode = object.value(QStringLiteral("command_mode")).toBool();
    const QString reason = object.value(QStringLiteral("reason")).toString();
    recording.cause = causeFromName(reason);
    // NoAnswer is the fallback when the reason names no failure, such as one of the other causes.
    recording.failure = failureFromName(reason).value_or(TranscriptionFailure::NoAnswer);
    recording.context = contextFrom(object.value(QStringLiteral("context")).toObject());
    recording.entryId = object.value(QStringLiteral("entry_id")).toString();
    // Only holdTranscript writes this key. Such a description is returned without chunks and is
    // kept out of counting by pruneLocked.
    if (const QJsonValue held = object.value(QStringLiteral("transcript")); held.isString()) {
        recording.transcript = held.toString();
        return recording;
    }
    for (const QJsonValue& value : object.value(QStringLiteral("chunks")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString name = entry.value(QStringLiteral("file")).toString();
        // A single chunk name that is not this id's rejects the whole description, so it is set
        // aside rather than half read.
        if (!isChunkName(id, name)) return std::nullopt;
        KeptRecording::Chunk chunk{filePath(folder, name), std::nullopt};
        const QJsonValue text = entry.value(QStringLiteral("text"));
        if (text.isString()) chunk.text = text.toString();
        // Audio that is a link or another account's is not sent anywhere.
        const Paths::OwnEntry audio = fileAt(chunk.file);
        setAsideUnlessOurs(chunk.file, audio, EntryKind::File);
        // A chunk is dropped only when it has neither text nor usable audio. A chunk whose text is
        // known still counts when its audio is gone.
        if (!chunk.text && !audio.own()) continue;
        recording.chunks.append(chunk);
    }
    // With no chunk left there is nothing to try again, so the caller sets the description aside.
    if (recording.chunks.isEmpty()) return std::nullopt;
    return recording;
}

// "20260314-093000-3fa2c1": sorts by time, unique enough within a second.
QString newId(const QDateTime& created) {
    // The UTC time, then 24 random bits in hex padded to six digits; a random value of 0xa2c1, for
    // example, gives "00a2c1". Two ids within the same second share a value with a chance of 1 in
    // 16,777,216.
    return created.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss-")) +
           QString::number(QRandomGenerator::global()->generate() & 0xffffff, 16)
               .rightJustified(6, QLatin1Char('0'));
}

QString durationText(double seconds) {
    // Rounds and clamps negatives to zero. There are no hours, so 125.4 s gives "2:05" and 3700 s
    // gives "61:40".
    const qint64 whole = std::max<qint64>(0, qRound64(seconds));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// Every description in the folder, unsorted; entries that are not ours are
// moved aside.
QList<KeptRecording> readAll(const QString& folder) {
    QList<KeptRecording> found;
    // The first listing holds regular files only. The second adds links, folders and other entries
    // ending in ".json", so the fileAt check below can set them aside.
    const QStringList names = QDir(folder).entryList(
        {QStringLiteral("*.json")}, QDir::Files | QDir::System | QDir::Hidden | QDir::NoSymLinks);
    // Links are not listed above; they are set aside below like the others.
    QStringList all = names;
    for (const QString& link : QDir(folder).entryList(
             {QStringLiteral("*.json")},
             QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (!all.contains(link)) all << link;
    }
    for (const QString& name : all) {
        const QString path = filePath(folder, name);
        const Paths::OwnEntry description = fileAt(path);
        // Anything that is not this account's regular file (a link, a folder, another owner's) is
        // set aside, never read.
        if (!description.own()) {
            setAsideUnlessOurs(path, description, EntryKind::File);
            continue;
        }
        const QString id = name.chopped(kDescription.size());
        const auto bytes =
            readFileLimited(path, kDescriptionLimit, DataFileReader::Owner::ThisUser);
        std::optional<KeptRecording> recording;
        if (bytes) recording = readDescription(folder, id, *bytes);
        if (!recording) {
            setAsideUnread(path,
                           QStringLiteral("cannot be read as a recording kept for another try"));
            continue;
        }
        found.append(*recording);
    }
    return found;
}

// The caller holds storeMutex. Files already gone are skipped, since QFile::remove's result is
// ignored. The glob is filtered again by isChunkName, and links that match it are not listed, so
// they are left in place.
void removeLocked(const QString& folder, const QString& id) {
    QFile::remove(filePath(folder, id + kDescription));
    for (const QString& name :
         QDir(folder).entryList({id + QStringLiteral(".*.wav")}, QDir::Files | QDir::NoSymLinks)) {
        if (isChunkName(id, name)) QFile::remove(filePath(folder, name));
    }
}

// A file of the folder that was set aside (moveAside): when, and where.
struct SetAside {
    QDateTime at;
    QString path;
};

// The files set aside in the folder (not folders: nothing inside them is
// read or removed). Their time is the one in their name, else the file's.
QList<SetAside> setAsideFiles(const QString& folder, const QDateTime& now) {
    QList<SetAside> found;
    const QStringList names = QDir(folder).entryList(
        {QLatin1Char('*') + kAside + QLatin1Char('*')},
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = filePath(folder, name);
        const Paths::OwnEntry entry = fileAt(path);
        if (!entry.present() || S_ISDIR(entry.mode)) continue;
        // Takes the 15 characters after the last ".bad-", so in a name like
        // "x.json.bad-<yyyyMMdd-HHmmss>-2" the "-2" suffix is ignored.
        const QString stamp = name.mid(name.lastIndexOf(kAside) + kAside.size(), kAsideTime.size());
        const QDateTime named = QDateTime::fromString(stamp, kAsideTime);
        // A stamp that parses is read as a time in now's zone. Otherwise the file's modification
        // time is used, so a set-aside file with an odd name still ages.
        found.append({named.isValid() ? QDateTime(named.date(), named.time(), now.timeZone())
                                      : QDateTime::fromSecsSinceEpoch(entry.modified),
                      path});
    }
    return found;
}

// Removes what is over the limits, set-aside files among them; the rest,
// newest first.
QList<KeptRecording> pruneLocked(const QString& folder, QList<KeptRecording> recordings,
                                 int* removed) {
    const QDateTime now = TimeService::shared().now();
    // Recordings (by index) and set-aside files, newest first.
    struct Entry {
        QDateTime at;
        qsizetype recording = -1;
        QString aside;
    };
    QList<Entry> entries;
    for (qsizetype i = 0; i < recordings.size(); ++i)
        entries.append({recordings[i].created, i, QString()});
    for (const SetAside& file : setAsideFiles(folder, now))
        entries.append({file.at, -1, file.path});
    // Newest first. Equal times are ordered by id or path, descending, so repeated prunes remove
    // the same entries.
    std::sort(entries.begin(), entries.end(), [&recordings](const Entry& a, const Entry& b) {
        if (a.at != b.at) return a.at > b.at;
        const QString& first = a.recording >= 0 ? recordings[a.recording].id : a.aside;
        const QString& second = b.recording >= 0 ? recordings[b.recording].id : b.aside;
        return first > second;
    });
    const qint64 longest =
        std::chrono::duration_cast<std::chrono::seconds>(KeptRecordings::kLongest).count();
    QList<KeptRecording> kept;
    int counted = 0;
    for (const Entry& entry : entries) {
        // A held transcript belongs to a run under way (or to the start that
        // settles it), not to the list.
        if (entry.recording >= 0 && recordings[entry.recording].transcript) {
            kept.append(recordings[entry.recording]);
            continue;
        }
        // secsTo is negative for a time after now, so an entry dated in the future is never too
        // old.
        const bool tooOld = entry.at.secsTo(now) > longest;
        // Recordings and set-aside files share the count. With kLimit 3 and, newest first, A,
        // aside B, C, D, the entries A, B and C stay and D is removed.
        const bool tooMany = counted >= KeptRecordings::kLimit;
        if (!tooOld && !tooMany) {
            ++counted;
            if (entry.recording >= 0) kept.append(recordings[entry.recording]);
            continue;
        }
        const QString why =
            tooOld ? QStringLiteral("it was kept for 7 days")
                   : QStringLiteral("no more than %1 are kept").arg(KeptRecordings::kLimit);
        if (entry.recording < 0) {
            // A set-aside file that cannot be unlinked is left without a log line and is tried
            // again on the next prune.
            if (::unlink(QFile::encodeName(entry.aside).constData()) != 0) continue;
            log(QStringLiteral("[Pralo] Removed a file set aside among the recordings kept for "
                               "another try (%1): %2")
                    .arg(QFileInfo(entry.aside).fileName(), why));
            continue;
        }
        const KeptRecording& recording = recordings[entry.recording];
        // The description goes first, so if a chunk fails to go, the later orphan pass in
        // pruneStore can find it as unnamed audio.
        removeLocked(folder, recording.id);
        ++*removed;
        log(QStringLiteral("[Pralo] Removed a recording kept for another try (%1): %2")
                .arg(recording.title(), why));
    }
    return kept;
}

}  // namespace

// Uses the time recorded if known, else created, in local time. A recording from today at 09:30
// lasting 125 s reads "Not transcribed — 09:30, 2:05"; another day adds "d MMM".
QString KeptRecording::title() const {
    const QDateTime local = (recorded.isValid() ? recorded : created).toLocalTime();
    const QDate today = TimeService::shared().now().toLocalTime().date();
    const QString at = local.date() == today ? local.toString(QStringLiteral("HH:mm"))
                                             : local.toString(QStringLiteral("d MMM HH:mm"));
    return QStringLiteral("Not transcribed \u2014 %1, %2").arg(at, durationText(duration));
}

// Only Failed goes to the failure's own text.
QString KeptRecording::reason() const {
    switch (cause) {
        case Cause::Stopped:
            return QStringLiteral("stopped while waiting for the speech service");
        case Cause::Quit:
            return QStringLiteral("Tandril quit before it was transcribed");
        case Cause::Ended:
            return QStringLiteral("Tandril stopped before it was transcribed");
        case Cause::Failed:
            break;
    }
    return TranscriptionFailureText::reason(failure);
}

namespace KeptRecordings {

QString folder() {
    return Paths::dataDir() + QStringLiteral("/untranscribed");
}

// Returns the recording as kept: a new id, a UTC created time, and chunk paths pointing at the
// copies in the store. Each call makes a new id, so keeping the same recording twice stores it
// twice.
std::optional<KeptRecording> keep(KeptRecording recording, QString* error) {
    const auto fail = [error](const QString& why) -> std::optional<KeptRecording> {
        if (error) *error = why;
        return std::nullopt;
    };
    // What the data folder could not take is told as well.
    const auto failWrite = [&fail](const QString& why, int errorNumber) {
        keptRecordings().failed(
            SaveProblemText::recording({errorNumber, why, KeptRecordings::folder()}));
        return fail(why);
    };
    if (recording.chunks.isEmpty()) return fail(QStringLiteral("it has no audio"));
    const QString dir = readyFolder();
    if (dir.isEmpty()) return failWrite(QStringLiteral("its folder cannot be used"), 0);
    // An invalid time would make the description unreadable, since readDescription requires
    // "created".
    if (!recording.created.isValid()) recording.created = TimeService::shared().now();
    recording.created = recording.created.toUTC();
    recording.id = newId(recording.created);
    if (recording.entryId.isEmpty()) recording.entryId = newHistoryEntryId();

    // Copies first (the temporary folder may be on another file system); the
    // originals go only once the recording is kept whole.
    QStringList originals;
    QStringList copies;
    const auto undo = [&copies] {
        for (const QString& copy : copies) QFile::remove(copy);
    };
    for (qsizetype i = 0; i < recording.chunks.size(); ++i) {
        KeptRecording::Chunk& chunk = recording.chunks[i];
        // Chunks are numbered from 1, in the order given.
        const QString target =
            filePath(dir, QStringLiteral("%1.%2.wav").arg(recording.id).arg(i + 1));
        QString why;
        int errorNumber = 0;
        const ChunkCopy copied = copyChunk(chunk.file, target, &why, &errorNumber);
        // On any failure every copy made so far is removed, and the originals are never touched.
        if (copied == ChunkCopy::Unreadable) {
            undo();
            return fail(QStringLiteral("its audio could not be read"));
        }
        if (copied == ChunkCopy::NotWritten) {
            undo();
            return failWrite(why, errorNumber);
        }
        originals << chunk.file;
        copies << target;
        chunk.file = target;
    }
    {
        // The lock covers only the description and the prune. Chunks are copied before it, so a
        // chunk copied but not yet described is unnamed audio to an orphan pass of pruneStore.
        std::lock_guard<std::mutex> lock(storeMutex());
        QString why;
        int errorNumber = 0;
        if (!writeFileAtomically(filePath(dir, recording.id + kDescription), describe(recording),
                                 0600, &why, &errorNumber)) {
            undo();
            return failWrite(why, errorNumber);
        }
        int removed = 0;
        // Pruning right after the write counts the new recording against the limits along with the
        // rest.
        pruneLocked(dir, readAll(dir), &removed);
    }
    // The originals go only after the description is on disk. A failure to remove one is ignored,
    // since the kept copy is already complete.
    for (const QString& original : originals) QFile::remove(original);
    keptRecordings().succeeded();
    announce();
    return recording;
}

bool update(const KeptRecording& recording) {
    bool written = false;
    {
        std::lock_guard<std::mutex> lock(storeMutex());
        const QString dir = readyFolder();
        if (dir.isEmpty() || recording.id.isEmpty()) return false;
        const QString path = filePath(dir, recording.id + kDescription);
        // A recording removed meanwhile (Delete, or its transcription) stays gone.
        if (!fileAt(path).own()) return false;
        written = writeFileAtomically(path, describe(recording), 0600);
    }
    // Observers read the store again: announced once the lock is free.
    if (written) announce();
    return written;
}

QList<KeptRecording> list() {
    int removed = 0;
    QList<KeptRecording> kept;
    {
        std::lock_guard<std::mutex> lock(storeMutex());
        const QString dir = folder();
        const Paths::OwnEntry entry = folderAt(dir);
        // A folder that is a link or another account's is set aside, and nothing inside it is
        // read.
        if (!entry.own()) {
            setAsideUnlessOurs(dir, entry, EntryKind::Folder);
            return {};
        }
        kept = pruneLocked(dir, readAll(dir), &removed);
    }
    // Announced only when pruning removed recordings; a plain read changes nothing observers hold.
    if (removed > 0) announce();
    // Transcript holders survive pruning but are not recordings to try again, so they are dropped
    // only here, after pruning.
    kept.removeIf([](const KeptRecording& recording) { return recording.transcript.has_value(); });
    return kept;
}

// Goes through list(), so it also prunes and may announce.
std::optional<KeptRecording> find(const QString& id) {
    for (const KeptRecording& recording : list()) {
        if (recording.id == id) return recording;
    }
    return std::nullopt;
}

bool remove(const QString& id) {
    {
        std::lock_guard<std::mutex> lock(storeMutex());
        const QString dir = folder();
        const QString path = filePath(dir, id + kDescription);
        // A '/' in the id is refused so the path cannot leave the folder. present() rather than
        // own(), so a description that is a link is removed as well.
        if (id.isEmpty() || id.contains(QLatin1Char('/')) || !fileAt(path).present()) {
            return false;
        }
        removeLocked(dir, id);
    }
    announce();
    return true;
}

// Reads without pruning. Transcript holders are included, so their History entries count too.
QSet<QString> entryIds() {
    QSet<QString> ids;
    std::lock_guard<std::mutex> lock(storeMutex());
    const QString dir = folder();
    if (!folderAt(dir).own()) return ids;
    for (const KeptRecording& recording : readAll(dir)) {
        if (!recording.entryId.isEmpty()) ids.insert(recording.entryId);
    }
    return ids;
}

// Copies the file at `path` into the store folder, then removes the original. If that removal
// fails, the copy is removed as well, so the file never exists in both places. This runs without
// storeMutex.
bool takeAside(const QString& path, const QString& why) {
    const QString dir = readyFolder();
    const QString copy = dir.isEmpty() ? QString() : copyAside(path, dir);
    if (copy.isEmpty() || !QFile::remove(path)) {
        if (!copy.isEmpty()) QFile::remove(copy);
        log(QStringLiteral("[Pralo] ERROR: ") + path + QLatin1Char(' ') + why +
            QStringLiteral("; it could not be set aside, left as it is"));
        return false;
    }
    log(QStringLiteral("[Pralo] ERROR: ") + path + QLatin1Char(' ') + why +
        QStringLiteral("; moved it to ") + copy + QStringLiteral(" unread"));
    announce();
    return true;
}

// With `orphans` true, pruneStore also removes unfinished writes and audio no description names;
// see pruneStore for when that is reliable.
int prune(bool orphans) {
    const int removed = pruneStore(orphans);
    if (removed > 0) announce();
    return removed;
}

// Returns the new id, or an empty string on failure. Nothing is announced, since list() hides
// transcript holders. The description uses the same id form and "created" key as a kept recording,
// so readAll can read it back.
QString holdTranscript(const QString& text, double duration, const QDateTime& created,
                       const QString& entryId) {
    // Only said in the log: the text goes on to History, and where History
    // cannot take it either, its notice says where the text is.
    const auto failed = [](const QString& why) {
        log(QStringLiteral(
                "[Pralo] ERROR: The dictation's text could not be held until History: ") +
            why);
        return QString();
    };
    const QString dir = readyFolder();
    if (dir.isEmpty()) return failed(QStringLiteral("its folder cannot be used"));
    const QString id = newId(created);
    const QJsonObject object{{QStringLiteral("created"), created.toUTC().toString(Qt::ISODate)},
                             {QStringLiteral("duration"), duration},
                             {QStringLiteral("transcript"), text},
                             {QStringLiteral("entry_id"), entryId}};
    // The lock is taken only for the write; the id and the JSON need no shared state.
    std::lock_guard<std::mutex> lock(storeMutex());
    QString why;
    if (!writeFileAtomically(filePath(dir, id + kDescription),
                             QJsonDocument(object).toJson(QJsonDocument::Compact), 0600, &why)) {
        return failed(why);
    }
    return id;
}

int settleInterrupted() {
    int settled = 0;
    {
        std::lock_guard<std::mutex> lock(storeMutex());
        const QString dir = folder();
        if (!folderAt(dir).own()) return 0;
        const QList<KeptRecording> all = readAll(dir);
        if (all.isEmpty()) return 0;
        // Only what History's file holds: an entry in memory alone (a full
        // disk) may yet be lost, so what holds its text stays.
        const QSet<QString> inHistory = savedHistoryEntryIds();
        for (const KeptRecording& recording : all) {
            const bool recorded =
                !recording.entryId.isEmpty() && inHistory.contains(recording.entryId);
            // A kept recording with no History entry is left for the user to try again.
            if (!recorded && !recording.transcript) continue;
            if (!recorded) {
                // A History that could not be written (a full disk) keeps
                // the text only in memory: it stays held for the next start.
                if (!recordDictation(*recording.transcript, recording.duration, recording.created,
                                     recording.entryId))
                    continue;
                log(QStringLiteral("[Pralo] A dictation the last run left before History is in "
                                   "History now: '%1'")
                        .arg(logExcerpt(*recording.transcript)));
            }
            // Removes both transcript holders now in History and kept recordings whose dictation
            // History already has.
            removeLocked(dir, recording.id);
            ++settled;
        }
    }
    if (settled > 0) announce();
    return settled;
}

}  // namespace KeptRecordings

namespace {

// Takes storeMutex itself, so KeptRecordings::prune must not be called while it is held.
int pruneStore(bool orphans) {
    std::lock_guard<std::mutex> lock(storeMutex());
    const QString dir = KeptRecordings::folder();
    if (!folderAt(dir).own()) return 0;
    int removed = 0;
    const QList<KeptRecording> kept = pruneLocked(dir, readAll(dir), &removed);
    // Chunks copied by a keep still in progress are not yet named by any description, so this pass
    // removes them if it runs at the same time.
    if (orphans) {
        removeUnfinishedWrites(dir);
        QStringList named;
        // Names come from the recordings still kept after pruning. Transcript holders add none.
        for (const KeptRecording& recording : kept) {
            for (const KeptRecording::Chunk& chunk : recording.chunks) {
                named << QFileInfo(chunk.file).fileName();
            }
        }
        for (const QString& name :
             QDir(dir).entryList({QStringLiteral("*.wav")}, QDir::Files | QDir::NoSymLinks)) {
            // Only our own regular files are removed. Links and other accounts' files ending in
            // .wav are left.
            if (fileAt(filePath(dir, name)).own() && !named.contains(name)) {
                QFile::remove(filePath(dir, name));
            }
        }
    }
    return removed;
}

}  // namespace

}  // namespace pralo
