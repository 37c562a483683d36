// Data files survive a kill -9 in the middle of a save: a child process saves
// one file over and over through the application's writers and is killed at a
// random moment, again and again. After every kill the file must parse and
// hold either the generation that was being saved or the one before it, and
// once the next writer has started no temporary file of an unfinished save
// may be left beside it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "core/paths.h"
#include "core/snippets.h"
#include "crash_writer/crash_content.h"
#include "meeting/meeting_file.h"
#include "speech/voice_profile.h"
#include "support/temp_home.h"

namespace pralo {
namespace {

namespace crash = test::crash;

// All kinds together; shared evenly between the rows below.
constexpr int kKillsInAll = 1000;
// Kills land anywhere in the first this-many microseconds after the first
// save has begun (at least).
constexpr int kLongestRunMicros = 15000;

std::optional<QJsonDocument> parsed(const QString& path) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(test::readAll(path), &error);
    if (error.error != QJsonParseError::NoError) return std::nullopt;
    return doc;
}

// The generation an existing file holds; none when it is unreadable or holds
// anything but exactly one generation's content.
using GenerationReader = std::function<std::optional<int>(const QString& path)>;

std::optional<int> configGeneration(const QString& path) {
    const auto doc = parsed(path);
    if (!doc || !doc->isObject()) return std::nullopt;
    // Every setting is in the file, not only the one that changed.
    if (doc->object().size() != 30) return std::nullopt;
    const QJsonArray words = doc->object().value(QStringLiteral("custom_vocabulary")).toArray();
    if (words.isEmpty()) return 0;  // the defaults, saved at start-up
    const QString first = words.first().toString();
    bool ok = false;
    const int g = first.mid(3, first.indexOf(QLatin1Char('-')) - 3).toInt(&ok);
    if (!ok || QJsonArray::fromStringList(crash::vocabulary(g)) != words) return std::nullopt;
    return g;
}

std::optional<int> statsGeneration(const QString& path) {
    const auto doc = parsed(path);
    if (!doc || !doc->isObject()) return std::nullopt;
    const QJsonObject stats = doc->object();
    const QJsonArray history = stats.value(QStringLiteral("history")).toArray();
    for (qsizetype i = 0; i < history.size(); ++i) {
        const QJsonObject record = history.at(i).toObject();
        if (record.value(QStringLiteral("full_text")).toString() != crash::dictation(int(i) + 1)) {
            return std::nullopt;
        }
    }
    if (stats.value(QStringLiteral("total_sessions")).toInteger() != history.size()) {
        return std::nullopt;
    }
    return int(history.size());
}

std::optional<int> snippetsGeneration(const QString& path) {
    const auto doc = parsed(path);
    if (!doc || !doc->isArray() || doc->array().isEmpty()) return std::nullopt;
    const QString text = doc->array().first().toObject().value(QStringLiteral("text")).toString();
    bool ok = false;
    const int g = text.section(QLatin1Char(' '), -1).toInt(&ok);
    if (!ok || *doc != QJsonDocument::fromJson(crash::snippets(g))) return std::nullopt;
    // What a dictation of the trigger inserts.
    if (matchSnippet(QStringLiteral("sig")) != crash::snippetText(g)) return std::nullopt;
    return g;
}

std::optional<int> voiceProfileGeneration(const QString&) {
    const std::optional<VoiceProfileData> profile = VoiceProfileData::loadProfile();
    if (!profile) return std::nullopt;
    const int g = int(profile->pitchMedian);
    if (*profile != crash::profile(g)) return std::nullopt;
    return g;
}

struct FileKind {
    const char* name;  // the writer's argument
    const char* file;  // in the data folder
    GenerationReader generation;
};

const FileKind kKinds[] = {
    {"config", "config.json", configGeneration},
    {"stats", "stats.json", statsGeneration},
    {"snippets", "snippets.json", snippetsGeneration},
    {"voice_profile", "voice_profile.json", voiceProfileGeneration},
};

void PrintTo(const FileKind& kind, std::ostream* out) {
    *out << kind.file;
}

class CrashSafetyTest : public ::testing::TestWithParam<FileKind> {
protected:
    test::TempHome home;

    QString dataDir() const { return Paths::dataDir(); }

    // Temporary files of saves that never finished: ".<file>.tmp-XXXXXX".
    int unfinishedWrites(const char* file) const {
        const QString prefix = QLatin1Char('.') + QLatin1String(file) + QStringLiteral(".tmp-");
        return int(QDir(dataDir())
                       .entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden)
                       .size());
    }

    // How long the first save of a writer takes, in microseconds.
    int saveMicros(const FileKind& kind) {
        QProcess writer;
        if (!startWriter(writer, kind.name, 1)) return 0;
        writer.write("go\n");
        writer.waitForBytesWritten(10000);
        QElapsedTimer clock;
        int micros = 0;
        while (micros == 0 && (writer.canReadLine() || writer.waitForReadyRead(10000))) {
            const QByteArray line = writer.readLine();
            if (line.startsWith("begin ")) clock.start();
            if (line.startsWith("done ") && clock.isValid()) {
                micros = int(clock.nsecsElapsed() / 1000);
            }
        }
        writer.kill();
        writer.waitForFinished(10000);
        return micros;
    }

    // Starts a writer whose first save is generation `first` and waits until
    // its start-up is done.
    bool startWriter(QProcess& writer, const char* kind, int first) {
        writer.setProgram(QStringLiteral(PRALO_CRASH_WRITER));
        writer.setArguments({QString::fromLatin1(kind), QString::number(first)});
        writer.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start();
        if (!writer.waitForStarted(10000)) return false;
        while (!writer.canReadLine()) {
            if (!writer.waitForReadyRead(10000)) return false;
        }
        return writer.readLine() == "ready\n";
    }
};

TEST_P(CrashSafetyTest, EveryKillLeavesTheOldOrTheNewFile) {
    const FileKind& kind = GetParam();
    const QString path = dataDir() + QLatin1Char('/') + QLatin1String(kind.file);
    const int kills = kKillsInAll / int(std::size(kKinds));

    const unsigned seed = std::random_device{}();
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    // Kills must land within saves, and one save takes many times longer in a
    // sanitizer build or on a busy machine: the window grows to one and a half
    // saves as long as one takes here.
    const int window = std::max<int>(kLongestRunMicros, saveMicros(kind) * 3 / 2);
    ASSERT_TRUE(QFile::remove(path) || !QFileInfo::exists(path));
    std::uniform_int_distribution<int> moment(0, window);

    int onDisk = 0;  // the generation the file holds
    int killed = 0;
    int corrupt = 0;
    int killsDuringWrite = 0;
    int startUpsWithLeftovers = 0;  // writers that started beside an unfinished save
    for (int kill = 1; kill <= kills && corrupt == 0; ++kill) {
        QProcess writer;
        ASSERT_TRUE(startWriter(writer, kind.name, onDisk + 1)) << "writer " << kill;
        const int before = unfinishedWrites(kind.file);
        if (before > 0) ++startUpsWithLeftovers;

        writer.write("go\n");
        writer.waitForBytesWritten(10000);
        // The moment is counted from the first save's start, so that kills
        // land among the saves however long the writer takes to get there
        // (a sanitizer build takes many times longer).
        while (!writer.canReadLine()) {
            ASSERT_TRUE(writer.waitForReadyRead(10000)) << "writer " << kill << " never saved";
        }
        const QByteArray first = writer.readLine();
        ASSERT_TRUE(first.startsWith("begin ")) << first.toStdString();
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(pid_t(writer.processId()), SIGKILL);
        ASSERT_TRUE(writer.waitForFinished(10000));
        // A writer that ended on its own (a failed save) would hide nothing here.
        ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit) << "writer " << kill << " exited";
        ++killed;

        // The last save begun may or may not have reached the disk.
        int begun = first.mid(6).trimmed().toInt();
        for (const QByteArray& line : writer.readAllStandardOutput().split('\n')) {
            if (line.startsWith("begin ")) begun = line.mid(6).toInt();
        }
        if (unfinishedWrites(kind.file) > before) ++killsDuringWrite;

        const std::optional<int> held = QFileInfo::exists(path) ? kind.generation(path) : 0;
        const int expectedOld = begun > onDisk ? begun - 1 : onDisk;
        if (!held || (*held != begun && *held != expectedOld)) {
            ++corrupt;
            ADD_FAILURE() << kind.file << " after kill " << kill << " holds "
                          << (held ? std::to_string(*held) : std::string("unreadable content"))
                          << ", expected generation " << expectedOld << " or " << begun;
            break;
        }
        onDisk = *held;
    }

    // The last kill's leftovers, once more a writer has started.
    {
        QProcess writer;
        ASSERT_TRUE(startWriter(writer, kind.name, onDisk + 1));
        writer.kill();
        writer.waitForFinished(10000);
    }
    const int remaining = unfinishedWrites(kind.file);
    const int movedAside = int(
        QDir(dataDir()).entryList({QLatin1String(kind.file) + QStringLiteral(".bad-*")}).size());

    std::cout << kind.file << ": " << killed << " kills (seed " << seed << "), " << killsDuringWrite
              << " during a save, " << corrupt << " corrupt files; " << startUpsWithLeftovers
              << " writers started beside temporary files of killed saves, " << remaining
              << " such files at the end; generation " << onDisk << " saved last; kills within "
              << window / 1000 << " ms of a save's start\n";
    EXPECT_EQ(killed, kills);
    EXPECT_EQ(corrupt, 0);
    EXPECT_EQ(movedAside, 0) << "a writer found the file unreadable";
    EXPECT_EQ(startUpsWithLeftovers, 0);
    EXPECT_EQ(remaining, 0);
    // Otherwise the kills never hit a save and the test showed nothing.
    EXPECT_GT(killsDuringWrite, 0);
    EXPECT_GT(onDisk, 0);
}

INSTANTIATE_TEST_SUITE_P(DataFiles, CrashSafetyTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<FileKind>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Meetings killed while they run.

// How many running meetings to kill: a few in the regular run (each lasts up
// to half a minute); bench/meeting_kills.sh runs the full count.
int meetingKills() {
    bool set = false;
    const int kills = qEnvironmentVariableIntValue("PRALO_MEETING_KILLS", &set);
    return set && kills > 0 ? kills : 4;
}

// A file the meeting writer left: an ordinary meeting file, whole.
struct LeftMeeting {
    bool whole = false;
    QStringList texts;  // of its transcript lines
};
LeftMeeting readLeftMeeting(const QString& path) {
    LeftMeeting left;
    const QByteArray bytes = test::readAll(path);
    const std::optional<PastMeeting> meeting = readPastMeeting(QFileInfo(path).fileName(), bytes);
    if (!meeting) return left;
    for (const PastMeetingSegment& segment : meeting->segments()) left.texts << segment.text;
    left.whole = bytes.endsWith("PRALO_META -->\n") &&
                 meeting->segmentCount == int(left.texts.size()) && meeting->segmentCount > 0;
    return left;
}

TEST(MeetingCrashSafetyTest, EveryKillLeavesAWholeFileWithEverySegmentOlderThanTenSeconds) {
    test::TempHome home;
    const QString folder = Paths::meetingsDir();
    const int kills = meetingKills();
    // PRALO_MEETING_KILL_SEED replays a run's moments.
    bool seedSet = false;
    const unsigned setSeed = qgetenv("PRALO_MEETING_KILL_SEED").toUInt(&seedSet);
    const unsigned seed = seedSet ? setSeed : std::random_device{}();
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    // Longer than a checkpoint's interval: every segment this old must be on disk.
    constexpr qint64 kOnDiskAfterMs = 10000;
    // The odd kills land this long after the first segment came, on top of
    // kOnDiskAfterMs, so every run has segments old enough to check, however
    // slowly a busy machine brings them; the even ones land anywhere in the
    // first 30 s, before or right at the first segments too.
    std::uniform_int_distribution<int> lateness(1, 15000);
    std::uniform_int_distribution<int> moment(1500, 30000);
    // A meeting with no segment by then has failed anyway.
    constexpr qint64 kFirstSegmentWithinMs = 30000;

    int corrupt = 0, withFile = 0, checked = 0, missing = 0, startUpsWithLeftovers = 0;
    QStringList known;  // meeting files of earlier kills
    for (int kill = 1; kill <= kills; ++kill) {
        QProcess writer;
        writer.setProgram(QStringLiteral(PRALO_CRASH_WRITER));
        writer.setArguments({QStringLiteral("meeting"), QStringLiteral("0")});
        writer.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start();
        ASSERT_TRUE(writer.waitForStarted(10000));
        while (!writer.canReadLine()) ASSERT_TRUE(writer.waitForReadyRead(10000));
        ASSERT_EQ(writer.readLine(), "ready\n");
        if (!QDir(folder)
                 .entryList({QStringLiteral(".*.tmp-*")}, QDir::Files | QDir::Hidden)
                 .isEmpty())
            ++startUpsWithLeftovers;
        writer.write("go\n");
        writer.waitForBytesWritten(10000);
        while (!writer.canReadLine()) ASSERT_TRUE(writer.waitForReadyRead(10000));
        ASSERT_EQ(writer.readLine(), "started\n");

        QElapsedTimer clock;
        clock.start();
        const qint64 anywhere = moment(random);
        const qint64 lateBy = lateness(random);
        const bool late = kill % 2 == 1;
        std::optional<qint64> killAt;
        if (!late) killAt = anywhere;
        std::vector<std::pair<int, qint64>> seen;  // segment index, when the test read it
        while (clock.elapsed() < killAt.value_or(kFirstSegmentWithinMs)) {
            writer.waitForReadyRead(
                int(std::max<qint64>(1, killAt.value_or(kFirstSegmentWithinMs) - clock.elapsed())));
            while (writer.canReadLine()) {
                const QByteArray line = writer.readLine().trimmed();
                if (!line.startsWith("segment ")) continue;
                seen.emplace_back(line.mid(8).toInt(), clock.elapsed());
                if (!killAt) killAt = seen.front().second + kOnDiskAfterMs + lateBy;
            }
        }
        if (!killAt) {
            ADD_FAILURE() << "kill " << kill << ": no segment came in " << kFirstSegmentWithinMs
                          << " ms";
        }
        const qint64 killedAt = clock.elapsed();
        ::kill(pid_t(writer.processId()), SIGKILL);
        ASSERT_TRUE(writer.waitForFinished(10000));
        ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit) << "writer " << kill << " exited";

        // This meeting's file: the one the earlier kills did not leave.
        QStringList files = QDir(folder).entryList({QStringLiteral("meeting_*.md")}, QDir::Files);
        for (const QString& old : known) files.removeAll(old);
        ASSERT_LE(files.size(), 1) << "one file per meeting";
        known << files;
        LeftMeeting left;
        if (!files.isEmpty()) {
            ++withFile;
            left = readLeftMeeting(folder + u'/' + files.first());
            if (!left.whole) {
                ++corrupt;
                ADD_FAILURE() << files.first().toStdString() << " after kill " << kill
                              << " is not a whole meeting file";
            }
        }
        for (const auto& [index, at] : seen) {
            if (killedAt - at <= kOnDiskAfterMs) continue;
            ++checked;
            if (!left.texts.contains(crash::meetingSegment(index))) {
                ++missing;
                ADD_FAILURE() << "kill " << kill << " at " << killedAt << " ms lost segment "
                              << index << " seen at " << at << " ms";
            }
        }
    }
    // The last kill's leftovers, once more a writer has started.
    {
        QProcess writer;
        writer.setProgram(QStringLiteral(PRALO_CRASH_WRITER));
        writer.setArguments({QStringLiteral("meeting"), QStringLiteral("0")});
        writer.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        writer.start();
        ASSERT_TRUE(writer.waitForStarted(10000));
        while (!writer.canReadLine()) ASSERT_TRUE(writer.waitForReadyRead(10000));
        writer.kill();
        writer.waitForFinished(10000);
    }
    const int remaining = int(
        QDir(folder).entryList({QStringLiteral(".*.tmp-*")}, QDir::Files | QDir::Hidden).size());

    std::cout << "meetings: " << kills << " kills (seed " << seed << "), " << withFile
              << " left a file, " << corrupt << " corrupt files; " << checked
              << " segments older than 10 s at the kill, " << missing << " of them missing; "
              << startUpsWithLeftovers << " start-ups beside temporary files, " << remaining
              << " at the end\n";
    EXPECT_EQ(corrupt, 0);
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(startUpsWithLeftovers, 0);
    EXPECT_EQ(remaining, 0);
    // Otherwise the kills showed nothing.
    EXPECT_GT(withFile, 0);
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace pralo
