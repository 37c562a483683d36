/*
 * Tests the meeting controller on MeetingTest's fake 48 kHz microphone and virtual time. A table
 * of input stretches per mode checks when chunks are cut, and the log line giving each cut's
 * reason and interval. A second test checks that each upload carries the audio since the previous
 * cut, at 16 kHz mono, under consecutive indexes. A last one checks that nothing ticks or cuts
 * outside a meeting, and that ticking ends with the stop.
 */
#include "meeting_fixture.h"

#include <QRegularExpression>

namespace pralo::test {
namespace {

// The meter shows RMS divided by 0.15, so 0.05 reads as 0.33 (checked against audioLevel in the
// last test).
constexpr float kLoud = 0.05f;  // a level of 0.33 on the recorder's meter
constexpr float kQuiet = 0.0f;

struct Stretch {
    double seconds;
    float level;
};
struct Cut {
    double at;  // seconds since the start, at the latest one tick and one buffer later
    const char* reason;
};
struct CutCase {
    const char* name;
    MeetingMode mode;
    std::vector<Stretch> input;
    std::vector<Cut> cuts;
};

using ChunkCuttingTest = MeetingTest;

// The table fixes the thresholds. Meeting mode cuts after 0.8 s of quiet once 2 s have passed, or
// at 10 s. Transcription cuts after 0.2 s of quiet past 0.5 s, or at 2 s. For example, 1 s loud
// then quiet: the quiet clock starts at 2 s, so the cut falls at 2.8 s.
TEST_F(ChunkCuttingTest, CutsFallAtPausesOrAtTheLongestChunkInBothModes) {
    const CutCase cases[] = {
        {"meeting: continuous speech is cut every 10 s",
         MeetingMode::meeting,
         {{25, kLoud}},
         {{10.0, "max interval"}, {20.0, "max interval"}}},
        {"meeting: a 0.5 s pause is no cut",
         MeetingMode::meeting,
         {{3, kLoud}, {0.5, kQuiet}, {8, kLoud}},
         {{10.0, "max interval"}}},
        {"meeting: 0.8 s of quiet cut at the pause",
         MeetingMode::meeting,
         {{3, kLoud}, {1, kQuiet}, {3, kLoud}},
         {{3.8, "silence"}}},
        {"meeting: quiet before 2 s does not start the quiet clock",
         MeetingMode::meeting,
         {{1, kLoud}, {3, kQuiet}},
         {{2.8, "silence"}}},
        {"meeting: silence all along",
         MeetingMode::meeting,
         {{6, kQuiet}},
         {{2.8, "silence"}, {5.6, "silence"}}},
        {"transcription: continuous speech is cut every 2 s",
         MeetingMode::transcription,
         {{5, kLoud}},
         {{2.0, "max interval"}, {4.0, "max interval"}}},
        {"transcription: 0.2 s of quiet cut at the pause",
         MeetingMode::transcription,
         {{1, kLoud}, {0.5, kQuiet}, {1.5, kLoud}},
         {{1.2, "silence"}}},
        {"transcription: quiet before 0.5 s does not start the quiet clock",
         MeetingMode::transcription,
         {{0.2, kLoud}, {1.0, kQuiet}},
         {{0.7, "silence"}}},
        {"transcription: 0.1 s pauses are no cut",
         MeetingMode::transcription,
         {{0.8, kLoud}, {0.1, kQuiet}, {0.8, kLoud}, {0.1, kQuiet}, {0.5, kLoud}},
         {{2.0, "max interval"}}},
    };
    // Group 1 is the reason and group 2 is the seconds since the previous cut, with one decimal.
    static const QRegularExpression triggered(
        QStringLiteral(R"(^\[Pralo\] Meeting chunk triggered \((.+), (\d+\.\d)s\)$)"));

    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        controller->setMeetingMode(c.mode);
        cutTimes.clear();
        // The log file grows across cases, so only lines after this count belong to this case.
        const qsizetype logged = logLinesStartingWith("[Pralo] Meeting chunk triggered").size();
        startMeeting();
        for (const Stretch& s : c.input) feed(s.seconds, s.level);

        // advance10ms records a cut time whenever the controller's segment index rises.
        ASSERT_EQ(cutTimes.size(), c.cuts.size());
        const QStringList lines =
            logLinesStartingWith("[Pralo] Meeting chunk triggered").mid(logged);
        ASSERT_EQ(lines.size(), qsizetype(c.cuts.size()));
        double previous = 0;
        for (size_t i = 0; i < c.cuts.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_GE(cutTimes[i], c.cuts[i].at);
            // A cut may show up one tick and one 10 ms buffer late, hence the 0.1 s window.
            EXPECT_LE(cutTimes[i], c.cuts[i].at + 0.1);
            const auto match = triggered.match(lines[qsizetype(i)]);
            ASSERT_TRUE(match.hasMatch()) << lines[qsizetype(i)].toStdString();
            EXPECT_EQ(match.captured(1), c.cuts[i].reason);
            // The time since the previous cut, with one decimal.
            EXPECT_NEAR(match.captured(2).toDouble(), cutTimes[i] - previous, 0.1);
            previous = cutTimes[i];
        }
        // Stopping and settling leaves no pending chunk, so the next case starts clean.
        stopMeeting();
        ASSERT_TRUE(settle());
    }
}

TEST_F(ChunkCuttingTest, EveryCutTakesTheAudioSinceTheLastOneAndTheNextIndex) {
    startMeeting();
    feed(3, kLoud);
    feed(1, kQuiet);  // cut at about 3.8 s
    feed(2.5, kLoud);
    feed(1, kQuiet);  // cut at about 2.8 s later
    ASSERT_EQ(cutTimes.size(), 2u);
    // Waiting for both uploads makes the stop's chunk the third upload.
    ASSERT_TRUE(waitUntil([&] { return speech.uploads.size() == 2; }));
    stopMeeting();  // the last chunk: what came after the second cut

    ASSERT_EQ(speech.uploads.size(), 3u);
    double total = 0;
    for (const auto& upload : speech.uploads) {
        EXPECT_EQ(upload.rate, 16000);
        EXPECT_EQ(upload.channels, 1);
        total += double(upload.samples.size()) / 16000;
    }
    // Uploads are 16 kHz, so samples divided by 16000 give seconds; a cut at 3.8 s means about
    // 60800 samples.
    EXPECT_NEAR(double(speech.uploads[0].samples.size()) / 16000, cutTimes[0], 0.1);
    EXPECT_NEAR(double(speech.uploads[1].samples.size()) / 16000, cutTimes[1] - cutTimes[0], 0.1);
    // Nothing lost, nothing twice (the recorder's 0.3 s pre-roll aside).
    EXPECT_NEAR(total, 7.5, 0.35);
    EXPECT_EQ(segmentIndexes(), (QList<int>{0, 1, 2}));
    EXPECT_EQ(controller->segmentIndex(), 3);
}

TEST_F(ChunkCuttingTest, NoTickAndNoCutOutsideAMeeting) {
    // Before start, neither a trigger check nor a forced chunk may cut anything.
    EXPECT_EQ(time.pendingTimers(), 0u) << "a controller without a meeting wakes nobody";
    controller->checkChunkTrigger();
    controller->processChunk(true);
    EXPECT_EQ(controller->segmentIndex(), 0);

    startMeeting();
    EXPECT_TRUE(controller->isTicking());
    feed(1, kLoud);
    const double elapsed = controller->elapsedTime();
    EXPECT_NEAR(elapsed, 1.0, 0.034);
    // A square wave's RMS equals its level, so the meter reads kLoud / 0.15.
    EXPECT_NEAR(controller->audioLevel(), kLoud / 0.15f, 1e-4);
    stopMeeting();
    EXPECT_FALSE(controller->isTicking());
    // Five more virtual seconds after the stop must leave the elapsed time untouched.
    time.advance(5s);
    EXPECT_EQ(controller->elapsedTime(), elapsed) << "no tick after the stop";
    EXPECT_EQ(time.pendingTimers(), 0u);
}

}  // namespace
}  // namespace pralo::test
