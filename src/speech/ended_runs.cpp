#include "speech/ended_runs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "core/kept_recordings.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/recording_files.h"
#include "core/stats_store.h"
#include "core/time_service.h"
#include "speech/audio_recorder.h"
#include "speech/live_recording.h"

namespace pralo::EndedRuns {

namespace {

const QString kLock = QStringLiteral(".lock");
// Read in blocks of this many seconds.
constexpr double kReadSeconds = 10;

// The files of one recording in a folder, by number.
struct Found {
    std::map<int, QString> chunks;
    std::map<int, QString> live;
};

// What one file gave: the chunk files that hold its audio now (16 kHz, as the
// recorder cuts them) and their length; nothing for a file that was set aside.
struct Audio {
    QStringList chunks;
    double seconds = 0;
};

QString filePath(const QString& folder, const QString& name) {
    return folder + QLatin1Char('/') + name;
}

// Opens a recording file for reading; a file that cannot be read or holds no
// audio is set aside with the reason.
bool openAudio(LiveWav::Reader& reader, const QString& path, Outcome& outcome) {
    QString why;
    const QString problem =
        !reader.open(path, &why)
            ? QStringLiteral("cannot be read as audio (%1)").arg(why)
            : (reader.frames() == 0 ? QStringLiteral("holds no audio") : QString());
    if (problem.isEmpty()) return true;
    if (KeptRecordings::takeAside(path, problem)) ++outcome.setAside;
    return false;
}

// A chunk file as the recorder wrote it, when it can be read.
std::optional<Audio> chunkAudio(const QString& path, Outcome& outcome) {
    LiveWav::Reader reader;
    if (!openAudio(reader, path, outcome)) return std::nullopt;
    return Audio{{path}, double(reader.frames()) / reader.sampleRate()};
}

// The live file of a recording cut into chunk files "<id>.<first>.wav", ...,
// as the recorder cuts a running recording. The live file stays until the
// recording is kept.
std::optional<Audio> liveAudio(const QString& folder, const QString& id, int first,
                               const QString& path, Outcome& outcome) {
    LiveWav::Reader reader;
    if (!openAudio(reader, path, outcome)) return std::nullopt;
    QString why;
    const double rate = reader.sampleRate();
    const size_t limit = size_t(rate * AudioRecorder::chunkDurationSeconds);
    std::vector<float> block(size_t(rate * kReadSeconds));
    std::vector<float> running;
    running.reserve(limit + block.size());
    Audio audio;
    audio.seconds = double(reader.frames()) / rate;
    int number = first;
    bool ok = true;
    const auto write = [&](size_t count) {
        const QString chunk = filePath(folder, RecordingFiles::chunkName(id, number++));
        // A piece the stop did not get to finish may stand at that name.
        QFile::remove(chunk);
        const std::vector<float> piece(running.begin(), running.begin() + std::ptrdiff_t(count));
        if (!AudioRecorder::writeChunkFile(piece, rate, chunk)) return false;
        running.erase(running.begin(), running.begin() + std::ptrdiff_t(count));
        audio.chunks << chunk;
        return true;
    };
    while (ok) {
        const qint64 got = reader.read(block.data(), block.size(), &why);
        if (got < 0) {
            log(QStringLiteral("[Pralo] ERROR: %1 could not be read to its end (%2); what came "
                               "before is kept")
                    .arg(path, why));
        }
        if (got <= 0) break;
        running.insert(running.end(), block.begin(), block.begin() + got);
        while (ok && running.size() >= limit) ok = write(AudioRecorder::cutPoint(running, rate));
    }
    if (ok && !running.empty()) ok = write(running.size());
    if (!ok) {
        for (const QString& chunk : audio.chunks) QFile::remove(chunk);
        log(QStringLiteral("[Pralo] ERROR: The audio of %1 could not be cut into chunks; it stays "
                           "for the next start")
                .arg(path));
        return std::nullopt;
    }
    return audio;
}

// When the recording ended: the last change of its files.
QDateTime lastChange(const QStringList& paths) {
    qint64 latest = 0;
    for (const QString& path : paths) {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
            latest = std::max<qint64>(latest, st.st_mtime);
    }
    return latest > 0 ? QDateTime::fromSecsSinceEpoch(latest) : TimeService::shared().now();
}

// Keeps one recording; false when it stays in the folder for the next start.
bool keepRecording(const QString& folder, const QString& id, const Found& found,
                   const QSet<QString>& settled, Outcome& outcome) {
    QStringList all;
    for (const auto& [number, path] : found.chunks) all << path;
    for (const auto& [number, path] : found.live) all << path;
    const auto removeAll = [&all] {
        for (const QString& path : all) QFile::remove(path);
    };
    if (settled.contains(id)) {
        removeAll();
        ++outcome.inHistory;
        log(QStringLiteral("[Pralo] A recording the last run left is in History already; its "
                           "audio is removed (%1)")
                .arg(id));
        return true;
    }
    // The live file with the highest number holds the recording from its
    // chunk on; the chunks before it are whole, those from it on may not be.
    const int live = found.live.empty() ? 0 : found.live.rbegin()->first;
    QList<Audio> parts;
    for (const auto& [number, path] : found.chunks) {
        if (live > 0 && number >= live) continue;
        if (const auto audio = chunkAudio(path, outcome)) parts << *audio;
    }
    if (live > 0) {
        if (const auto audio = liveAudio(folder, id, live, found.live.at(live), outcome))
            parts << *audio;
    }
    KeptRecording recording;
    recording.cause = KeptRecording::Cause::Ended;
    recording.entryId = id;
    recording.speechRatio = 1.0f;
    QStringList sources;
    for (const Audio& part : parts) {
        recording.duration += part.seconds;
        for (const QString& chunk : part.chunks) {
            recording.chunks.append({chunk, std::nullopt});
            sources << chunk;
        }
    }
    if (recording.chunks.isEmpty()) {
        // Nothing of it could be read: what could be was set aside.
        for (const QString& path : all) {
            if (QFileInfo::exists(path) &&
                !KeptRecordings::takeAside(path, QStringLiteral("is left over from "
                                                                "a recording with no "
                                                                "usable audio")))
                return false;
        }
        return true;
    }
    recording.created = lastChange(sources).addMSecs(-qint64(recording.duration * 1000));
    QString why;
    const auto kept = KeptRecordings::keep(recording, &why);
    if (!kept) {
        log(QStringLiteral("[Pralo] ERROR: A recording the last run left could not be kept (%1); "
                           "it stays for the next start")
                .arg(why));
        return false;
    }
    ++outcome.kept;
    log(QStringLiteral("[Pralo] Kept a recording the last run left before it was transcribed "
                       "(%1, %2s)")
            .arg(kept->id, QString::number(recording.duration, 'f', 1)));
    removeAll();
    return true;
}

void keepFolder(const QString& folder, const QSet<QString>& settled, Outcome& outcome) {
    std::map<QString, Found> recordings;
    bool stays = false;
    const QStringList names = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (name == kLock) continue;
        const QString path = filePath(folder, name);
        const Paths::OwnEntry entry = Paths::ownEntry(path, Paths::EntryKind::File);
        const auto parsed = RecordingFiles::parse(name);
        if (!entry.own()) {
            // Never followed: a link goes itself, whatever it leads to.
            if (entry.state == Paths::OwnEntry::State::Link &&
                ::unlink(QFile::encodeName(path).constData()) == 0) {
                log(QStringLiteral("[Pralo] ERROR: %1 %2; removed it unread")
                        .arg(path, Paths::whyNotOwn(entry, Paths::EntryKind::File)));
            } else {
                log(QStringLiteral("[Pralo] ERROR: %1 %2; left as it is")
                        .arg(path, Paths::whyNotOwn(entry, Paths::EntryKind::File)));
                stays = true;
            }
            continue;
        }
        if (!parsed) {
            // Not a dictation: a meeting's part, a copy made for sending, a
            // live file started again but never put in place.
            if (QFile::remove(path)) ++outcome.others;
            continue;
        }
        Found& found = recordings[parsed->id];
        (parsed->live ? found.live : found.chunks)[parsed->number] = path;
    }
    for (const auto& [id, found] : recordings) {
        if (!keepRecording(folder, id, found, settled, outcome)) stays = true;
    }
    if (stays) return;
    if (recordings.empty()) {
        log(QStringLiteral("[Pralo] %1 held no recording; it is removed").arg(folder));
    }
    QFile::remove(filePath(folder, kLock));
    if (QDir().rmdir(folder)) ++outcome.folders;
}

}  // namespace

Outcome keepAll() {
    return keepFolders(Paths::endedAudioFolders());
}

Outcome keepFolders(const QStringList& folders) {
    Outcome outcome;
    if (folders.isEmpty()) return outcome;
    // What History has saved and what is kept already is not kept again; an
    // entry History holds only in memory (a full disk) may yet be lost, so
    // its audio stays.
    QSet<QString> settled = savedHistoryEntryIds();
    settled.unite(KeptRecordings::entryIds());
    for (const QString& folder : folders) keepFolder(folder, settled, outcome);
    if (outcome.kept + outcome.inHistory + outcome.setAside + outcome.folders + outcome.others >
        0) {
        log(QStringLiteral("[Pralo] Went through %1 audio folder(s) that ended runs left: %2 "
                           "recording(s) kept for another try, %3 already in History, %4 file(s) "
                           "set aside, %5 other file(s) removed")
                .arg(folders.size())
                .arg(outcome.kept)
                .arg(outcome.inHistory)
                .arg(outcome.setAside)
                .arg(outcome.others));
    }
    return outcome;
}

}  // namespace pralo::EndedRuns
