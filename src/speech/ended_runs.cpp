#include "speech/ended_runs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>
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
#include "speech/wav_file.h"

namespace pralo::EndedRuns {

namespace {

const QString kLock = QStringLiteral(".lock");
// Read in blocks of this many seconds.
constexpr double kReadSeconds = 10;

// The files of one recording, by number, in whichever folders they are (a
// chunk the disk did not take is in the runtime folder), and those folders.
struct Found {
    std::map<int, QString> chunks;
    std::map<int, QString> live;
    QSet<QString> folders;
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

// Opens a recording file for reading (`end`: as the reader takes a file of
// that kind); a file that cannot be read or holds no audio is set aside with
// the reason.
bool openAudio(WavFile::Reader& reader, const QString& path, WavFile::Reader::End end,
               Outcome& outcome) {
    QString why;
    QString problem;
    if (!reader.open(path, &why, end)) {
        problem = QStringLiteral("cannot be read as audio (%1)").arg(why);
    } else if (reader.frames() == 0) {
        problem = QStringLiteral("holds no audio");
    } else if (end == WavFile::Reader::End::AtTheFilesEnd && reader.channels() != 1) {
        problem =
            QStringLiteral("holds %1 channels where a recording has one").arg(reader.channels());
    }
    if (problem.isEmpty()) return true;
    if (KeptRecordings::takeAside(path, problem)) ++outcome.setAside;
    return false;
}

// A chunk file as the recorder wrote it, when it can be read.
std::optional<Audio> chunkAudio(const QString& path, Outcome& outcome) {
    WavFile::Reader reader;
    if (!openAudio(reader, path, WavFile::Reader::End::AsTheHeaderSays, outcome)) {
        return std::nullopt;
    }
    return Audio{{path}, double(reader.frames()) / reader.sampleRate()};
}

// The live file of a recording cut into chunk files "<id>.<first>.wav", ...,
// as the recorder cuts a running recording, beside it. The live file stays
// until the recording is kept.
std::optional<Audio> liveAudio(const QString& id, int first, const QString& path,
                               Outcome& outcome) {
    WavFile::Reader reader;
    if (!openAudio(reader, path, WavFile::Reader::End::AtTheFilesEnd, outcome)) {
        return std::nullopt;
    }
    const QString folder = QFileInfo(path).absolutePath();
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
        const int64_t got = reader.read(block.data(), int64_t(block.size()), &why);
        if (got < 0) {
            log(QStringLiteral("[Pralo] ERROR: %1 could not be read to its end (%2); what came "
                               "before is kept")
                    .arg(path, why));
        }
        if (got <= 0) break;
        // What a damaged file holds in place of samples is silence here.
        for (int64_t i = 0; i < got; ++i) {
            if (!std::isfinite(block[size_t(i)])) block[size_t(i)] = 0;
        }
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

// When the recording ended: the last change of its files as the run left
// them.
QDateTime lastChange(const QStringList& paths) {
    qint64 latest = 0;
    for (const QString& path : paths) {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
            latest = std::max<qint64>(latest, st.st_mtime);
    }
    return latest > 0 ? QDateTime::fromSecsSinceEpoch(latest) : TimeService::shared().now();
}

// Keeps one recording; false when it stays where it is for the next start.
bool keepRecording(const QString& id, const Found& found, const QSet<QString>& settled,
                   Outcome& outcome) {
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
    // When it was recorded, from its files before anything of them changes.
    const QDateTime ended = lastChange(all);
    // The live file with the highest number holds the recording from its
    // chunk on; the chunks before it are whole, those from it on may not be.
    const int live = found.live.empty() ? 0 : found.live.rbegin()->first;
    QList<Audio> parts;
    for (const auto& [number, path] : found.chunks) {
        if (live > 0 && number >= live) continue;
        if (const auto audio = chunkAudio(path, outcome)) parts << *audio;
    }
    if (live > 0) {
        if (const auto audio = liveAudio(id, live, found.live.at(live), outcome)) parts << *audio;
    }
    KeptRecording recording;
    recording.cause = KeptRecording::Cause::Ended;
    recording.entryId = id;
    recording.speechRatio = 1.0f;
    for (const Audio& part : parts) {
        recording.duration += part.seconds;
        for (const QString& chunk : part.chunks) recording.chunks.append({chunk, std::nullopt});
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
    // Shown at the time it was recorded; kept, for the age limit, from now.
    recording.recorded = ended.addMSecs(-qint64(recording.duration * 1000));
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

// Gathers what a folder holds: the recordings' files into `recordings`;
// other files of the run (a meeting's parts, copies made for sending) go,
// links go unread. False when something there must stay.
bool gatherFolder(const QString& folder, std::map<QString, Found>& recordings, bool& anyRecording,
                  Outcome& outcome) {
    bool stays = false;
    const QStringList names = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    // An older version named every chunk file "<UUID>.wav": in its folders
    // such a file is a dictation's recording, unless the folder holds
    // recordings named as now (then those were its working copies: a voice
    // isolated chunk, a meeting's part, as this version's are).
    bool namedAsNow = false;
    for (const QString& name : names) namedAsNow = namedAsNow || RecordingFiles::parse(name);
    const bool olderNames = !namedAsNow && Paths::isOlderAudioFolder(folder);
    for (const QString& name : names) {
        if (name == kLock) continue;
        const QString path = filePath(folder, name);
        const Paths::OwnEntry entry = Paths::ownEntry(path, Paths::EntryKind::File);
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
        if (const auto parsed = RecordingFiles::parse(name)) {
            Found& found = recordings[parsed->id];
            (parsed->live ? found.live : found.chunks)[parsed->number] = path;
            found.folders.insert(folder);
            anyRecording = true;
            continue;
        }
        if (const auto older = olderNames ? RecordingFiles::parseOlder(name) : std::nullopt) {
            // Nothing tells which of them made one dictation: each is kept.
            Found& found = recordings[*older];
            found.chunks[1] = path;
            found.folders.insert(folder);
            anyRecording = true;
            continue;
        }
        // Not a dictation: a meeting's part, a copy made for sending, a live
        // file started again but never put in place.
        if (QFile::remove(path)) ++outcome.others;
    }
    return !stays;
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
    std::map<QString, Found> recordings;
    QSet<QString> staying;
    QSet<QString> withRecordings;
    for (const QString& folder : folders) {
        bool anyRecording = false;
        if (!gatherFolder(folder, recordings, anyRecording, outcome)) staying.insert(folder);
        if (anyRecording) withRecordings.insert(folder);
    }
    for (const auto& [id, found] : recordings) {
        bool done = false;
        try {
            done = keepRecording(id, found, settled, outcome);
        } catch (const std::exception& e) {
            log(QStringLiteral("[Pralo] ERROR: A recording the last run left could not be gone "
                               "through (%1: %2); it stays for the next start")
                    .arg(id, QString::fromLocal8Bit(e.what())));
        } catch (...) {
            log(QStringLiteral("[Pralo] ERROR: A recording the last run left could not be gone "
                               "through (%1); it stays for the next start")
                    .arg(id));
        }
        if (!done) staying.unite(found.folders);
    }
    for (const QString& folder : folders) {
        if (staying.contains(folder)) continue;
        if (!withRecordings.contains(folder)) {
            log(QStringLiteral("[Pralo] %1 held no recording; it is removed").arg(folder));
        }
        QFile::remove(filePath(folder, kLock));
        if (QDir().rmdir(folder)) ++outcome.folders;
    }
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
