/*
 * Exercises CuePlayer against a fake AudioOutput that records each rendered cue's frame count and
 * sample rate, and that can refuse a play, end it at once or fire its completion later. Each
 * CuePlayer test settles before it inspects the fake: it waits for rendering, then runs queued Qt
 * events. The tests pin down that only one cue is current at a time. A newer request stops the
 * older playback, stale completions are ignored, and finishing, refusal or the player's
 * destruction release the cue. The remaining tests check the fixed table of sound schemes and how
 * Config settings choose the start, end and silence cue requests.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "core/config.h"
#include "surfaces/sound_cues.h"

using namespace pralo;
using W = ToneNote::WaveType;

namespace {

// Counts stop() calls and holds the completion callback the player passed to play(), so a test can
// fire that callback whenever it chooses.
struct FakePlayback : AudioPlayback {
    std::size_t frames = 0;
    std::function<void()> finished;
    int stops = 0;
    void stop() override { ++stops; }
    void finish() {
        // Moving the callback out before calling it makes a second finish() a no-op, so the player
        // hears of completion at most once per playback.
        if (auto f = std::move(finished)) f();
    }
};

// Records what would be played; each play can be made to fail or to end at once.
struct FakeOutput : AudioOutput {
    std::vector<std::shared_ptr<FakePlayback>> plays;
    int sampleRate = 0;
    bool refuse = false;
    bool endAtOnce = false;

    std::shared_ptr<AudioPlayback> play(std::vector<float> samples, int rate,
                                        std::function<void()> finished) override {
        // A refused play returns no playback and records nothing, so plays.size() counts only
        // accepted cues.
        if (refuse) return nullptr;
        sampleRate = rate;
        auto p = std::make_shared<FakePlayback>();
        p->frames = samples.size();
        p->finished = std::move(finished);
        plays.push_back(p);
        // With endAtOnce the completion fires inside play(), before the player has received the
        // playback it returns.
        if (endAtOnce) p->finish();
        return p;
    }
};

QList<ToneNote> noteOfFrames(int frames) {
    // One sine note lasting frames/44100 s. The added 1e-9 s keeps floating-point rounding from
    // landing just under the count, such as 1000/44100 s coming back as 999 frames, so the test
    // can expect exactly `frames`.
    return {{440, frames / 44100.0 + 1e-9, W::sine}};
}

class CuePlayerTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeOutput> output = std::make_shared<FakeOutput>();
    CuePlayer player{output};

    // Both steps run before any check, so after settle() the fake reflects every cue requested so
    // far.
    void settle() {
        player.waitForRendering();
        QCoreApplication::processEvents();
    }
};

}  // namespace

TEST_F(CuePlayerTest, NewCueCutsOffTheOneStillPlaying) {
    player.playTones(noteOfFrames(1000), 0.0, 0.5f);
    settle();
    ASSERT_EQ(output->plays.size(), 1u);
    EXPECT_EQ(output->sampleRate, 44100);
    EXPECT_EQ(output->plays[0]->frames, 1000u);
    EXPECT_TRUE(player.hasCurrentCue());

    player.playTones(noteOfFrames(2000), 0.0, 0.5f);
    settle();
    ASSERT_EQ(output->plays.size(), 2u);
    EXPECT_EQ(output->plays[0]->stops, 1) << "the first cue is stopped when the second starts";
    EXPECT_EQ(output->plays[1]->stops, 0);

    // The first cue's late completion leaves the second one in place.
    output->plays[0]->finish();
    // Events run before the checks so any queued handling of the first cue's completion has
    // happened. That stale completion must neither clear nor stop the newer cue.
    QCoreApplication::processEvents();
    EXPECT_TRUE(player.hasCurrentCue());
    EXPECT_EQ(output->plays[1]->stops, 0);

    output->plays[1]->finish();
    QCoreApplication::processEvents();
    EXPECT_FALSE(player.hasCurrentCue());
    EXPECT_EQ(output->plays[1]->stops, 1) << "a finished cue releases its playback";
}

TEST_F(CuePlayerTest, CuesAreInstalledInRequestOrder) {
    // Long and short cues alternate, so a renderer running them side by side
    // would finish them out of order.
    const int lengths[] = {13000, 10, 9000, 20, 12000, 30, 11000, 40};
    // All eight requests are made before settling, so several cues can be awaiting rendering at
    // once.
    for (int frames : lengths) player.playTones(noteOfFrames(frames), 0.0, 0.1f);
    settle();
    ASSERT_EQ(output->plays.size(), std::size(lengths));
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
        EXPECT_EQ(output->plays[i]->frames, static_cast<std::size_t>(lengths[i]));
        // Each cue but the last was cut off exactly once by its successor. For example, plays[3]
        // (20 frames) is stopped by plays[4], while plays[7] is never stopped.
        EXPECT_EQ(output->plays[i]->stops, i + 1 < std::size(lengths) ? 1 : 0) << i;
    }
    // Completions of the older cues, in any order, never remove the newest.
    for (int i = 6; i >= 0; --i) output->plays[i]->finish();
    QCoreApplication::processEvents();
    EXPECT_TRUE(player.hasCurrentCue());
    EXPECT_EQ(output->plays.back()->stops, 0);
}

TEST_F(CuePlayerTest, EmptyCueLeavesTheCurrentOnePlaying) {
    player.playTones(noteOfFrames(500), 0.0, 0.5f);
    // Neither an empty note list (even with a gap) nor a 0.00001 s note (0.441 of a frame at 44100
    // Hz) yields a play. Neither one stops the 500-frame cue.
    player.playTones({}, 0.02, 0.0f);
    player.playTones({{440, 0.00001, W::sine}}, 0.0, 1.0f);
    settle();
    ASSERT_EQ(output->plays.size(), 1u);
    EXPECT_EQ(output->plays[0]->stops, 0);
    EXPECT_TRUE(player.hasCurrentCue());
}

TEST_F(CuePlayerTest, RefusedPlaybackStillStopsThePreviousCue) {
    player.playTones(noteOfFrames(500), 0.0, 0.5f);
    settle();
    // The next play() returns nullptr. The player still stops the current cue and is left with
    // none.
    output->refuse = true;
    player.playTones(noteOfFrames(600), 0.0, 0.5f);
    settle();
    ASSERT_EQ(output->plays.size(), 1u);
    EXPECT_EQ(output->plays[0]->stops, 1);
    EXPECT_FALSE(player.hasCurrentCue());

    // The next cue plays normally.
    output->refuse = false;
    player.playTones(noteOfFrames(700), 0.0, 0.5f);
    settle();
    ASSERT_EQ(output->plays.size(), 2u);
    EXPECT_TRUE(player.hasCurrentCue());
}

TEST_F(CuePlayerTest, CueThatEndsBeforeItIsInstalledIsNotKept) {
    // Here the completion arrives before the player installs the cue, yet the player must not keep
    // the cue as current afterwards. EXPECT_GE allows the playback to be stopped more than once.
    output->endAtOnce = true;
    player.playTones(noteOfFrames(500), 0.0, 0.5f);
    settle();
    QCoreApplication::processEvents();
    ASSERT_EQ(output->plays.size(), 1u);
    EXPECT_FALSE(player.hasCurrentCue());
    EXPECT_GE(output->plays[0]->stops, 1);
}

TEST_F(CuePlayerTest, CompletionAfterThePlayerIsGoneIsHarmless) {
    auto other = std::make_unique<CuePlayer>(output);
    other->playTones(noteOfFrames(500), 0.0, 0.5f);
    other->waitForRendering();
    ASSERT_EQ(output->plays.size(), 1u);
    // Destroying the player stops its playback. The completion fired afterwards must not reach the
    // destroyed player in any harmful way.
    other.reset();
    EXPECT_EQ(output->plays[0]->stops, 1) << "a player going away stops what it plays";
    output->plays[0]->finish();
    QCoreApplication::processEvents();
}

TEST(SoundSchemes, TableOfSchemes) {
    const QList<SoundScheme>& schemes = soundSchemes();
    QStringList ids;
    for (const SoundScheme& s : schemes) ids << s.id;
    // The order is fixed. Tests below address schemes by index: 1 for bubble, 5 for typewriter and
    // 11 for none.
    EXPECT_EQ(ids, (QStringList{"gentle", "bubble", "whisper", "bamboo", "chime", "typewriter",
                                "droplet", "harp", "minimal", "morse", "marimba", "none"}));
    EXPECT_EQ(schemes[0].name, "Gentle");
    EXPECT_EQ(schemes[0].description, "Soft warm tones, barely there");
    EXPECT_EQ(schemes[0].start, (QList<ToneNote>{{880, 0.07, W::soft}}));
    EXPECT_EQ(schemes[0].startVol, 0.12f);
    EXPECT_EQ(schemes[5].end, (QList<ToneNote>{{2200, 0.015, W::sine}, {800, 0.025, W::round}}));
    EXPECT_EQ(schemes[11].description, QStringLiteral("Silence \u2014 no sound at all"));
    EXPECT_TRUE(schemes[11].start.isEmpty());
    EXPECT_TRUE(schemes[11].end.isEmpty());
    EXPECT_EQ(silenceCue(), (QList<ToneNote>{{600, 0.03, W::soft}}));

    // Every real cue is short; Harp's end cue is the longest.
    std::uint32_t longest = 0;
    QString longestId;
    for (const SoundScheme& s : schemes) {
        // Start cues are measured with a 0.02 s gap between notes and end cues with 0.015 s, the
        // same gaps that startCueRequest and endCueRequest return.
        for (auto [notes, gap] : {std::pair{s.start, 0.02}, std::pair{s.end, 0.015}}) {
            const std::uint32_t frames = cueFrameCount(notes, gap);
            // The comma operator updates both values. The strict > keeps the first scheme in table
            // order on a tie.
            if (frames > longest) longest = frames, longestId = s.id;
        }
    }
    // At the 44100 Hz rate the player renders at, 13891 frames is about 0.31 s.
    EXPECT_EQ(longest, 13891u);
    EXPECT_EQ(longestId, "harp");
}

TEST(SoundSchemes, WhichCueTheSettingsAskFor) {
    struct Case {
        const char* what;
        bool playSounds;
        QString scheme;
        bool silenceNotification;
        bool recording;
        bool start, end, silence;
    };
    // Start and end cues need playSounds and a known scheme other than none. Ids match
    // case-sensitively, so "Gentle" counts as unknown. The silence cue ignores both settings and
    // needs only silenceNotification while recording.
    const Case cases[] = {
        {"defaults", true, "gentle", true, true, true, true, true},
        {"sounds off", false, "gentle", true, true, false, false, true},
        {"unknown scheme", true, "Gentle", true, true, false, false, true},
        {"none scheme", true, "none", true, true, false, false, true},
        {"silence cue off", true, "chime", false, true, true, true, false},
        {"not recording", true, "chime", true, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Config config;
        config.playSounds = c.playSounds;
        config.soundScheme = c.scheme;
        config.silenceNotification = c.silenceNotification;
        EXPECT_EQ(startCueRequest(config).has_value(), c.start);
        EXPECT_EQ(endCueRequest(config).has_value(), c.end);
        EXPECT_EQ(silenceCueRequest(config, c.recording).has_value(), c.silence);
    }

    // Only the scheme is set here, so getting all three requests shows that a default Config has
    // sounds and the silence notification switched on.
    Config config;
    config.soundScheme = QStringLiteral("bubble");
    const auto start = startCueRequest(config);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->notes, soundSchemes()[1].start);
    EXPECT_EQ(start->gap, 0.02);
    EXPECT_EQ(start->volume, 0.10f);
    const auto end = endCueRequest(config);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->notes, soundSchemes()[1].end);
    EXPECT_EQ(end->gap, 0.015);
    EXPECT_EQ(end->volume, 0.08f);
    const auto silence = silenceCueRequest(config, true);
    ASSERT_TRUE(silence);
    EXPECT_EQ(silence->notes, silenceCue());
    EXPECT_EQ(silence->gap, 0.0);
    EXPECT_EQ(silence->volume, 0.06f);
}
