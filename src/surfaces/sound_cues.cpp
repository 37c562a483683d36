/*
 * Defines the built-in sound schemes and plays their start, end and silence cues. The request
 * functions read a Config and choose notes, gap and volume, or return nothing. playTones hands the
 * notes to the shared CuePlayer, which renders samples on one high-priority worker thread and
 * starts them on the audio output. A newly rendered cue stops the one sounding, and each
 * playback's completion is relayed by id to the main thread, where cueFinished releases it. The
 * completion callbacks reach the player only through a shared Relay, and only while the player
 * exists.
 */
#include "surfaces/sound_cues.h"

#include <QtConcurrent/QtConcurrentRun>

#include "core/config.h"

namespace pralo {

namespace {

using W = ToneNote::WaveType;

// The id is what chosenScheme matches against config.soundScheme.
SoundScheme scheme(const char* id, const char* name, const QString& description,
                   QList<ToneNote> start, QList<ToneNote> end, float startVol, float endVol) {
    return {QString::fromLatin1(id),
            QString::fromLatin1(name),
            description,
            std::move(start),
            std::move(end),
            startVol,
            endVol};
}

}  // namespace

// The "none" scheme has empty start and end lists, so its request functions return nothing and no
// cue plays.
const QList<SoundScheme>& soundSchemes() {
    // Built once; concurrent first callers wait for the one initialisation.
    static const QList<SoundScheme> schemes{
        scheme("gentle", "Gentle", QStringLiteral("Soft warm tones, barely there"),
               {{880, 0.07, W::soft}}, {{660, 0.09, W::soft}}, 0.12f, 0.10f),
        scheme("bubble", "Bubble", QStringLiteral("Soft rounded pops"),
               {{1200, 0.04, W::round}, {1500, 0.05, W::round}},
               {{1400, 0.04, W::round}, {1000, 0.06, W::round}}, 0.10f, 0.08f),
        scheme("whisper", "Whisper", QStringLiteral("Ultra-subtle high frequency pings"),
               {{2400, 0.03, W::sine}}, {{1800, 0.04, W::sine}}, 0.06f, 0.05f),
        scheme("bamboo", "Bamboo", QStringLiteral("Warm hollow tap like a woodblock"),
               {{700, 0.05, W::round}, {1050, 0.04, W::round}}, {{900, 0.06, W::round}}, 0.14f,
               0.10f),
        scheme("chime", "Chime", QStringLiteral("Crystal clear bell notes"),
               {{1047, 0.10, W::sine}, {1319, 0.12, W::sine}},
               {{1319, 0.08, W::sine}, {1047, 0.14, W::sine}}, 0.10f, 0.08f),
        scheme("typewriter", "Typewriter", QStringLiteral("Quick mechanical clicks"),
               {{3000, 0.015, W::sine}, {1500, 0.015, W::sine}},
               {{2200, 0.015, W::sine}, {800, 0.025, W::round}}, 0.12f, 0.09f),
        scheme("droplet", "Droplet", QStringLiteral("Water drop plips"),
               {{1600, 0.03, W::sine}, {1000, 0.05, W::soft}},
               {{1200, 0.04, W::soft}, {800, 0.06, W::soft}}, 0.13f, 0.10f),
        scheme("harp", "Harp", QStringLiteral("Delicate plucked string notes"),
               {{523, 0.15, W::soft}}, {{659, 0.12, W::soft}, {523, 0.18, W::soft}}, 0.11f, 0.09f),
        scheme("minimal", "Minimal", QStringLiteral("Single pure tone, as quiet as possible"),
               {{1000, 0.05, W::sine}}, {{800, 0.06, W::sine}}, 0.07f, 0.05f),
        scheme("morse", "Morse", QStringLiteral("Short dit-dah telegraph beeps"),
               {{750, 0.04, W::sine}, {750, 0.08, W::sine}},
               {{750, 0.08, W::sine}, {750, 0.04, W::sine}}, 0.10f, 0.08f),
        scheme("marimba", "Marimba", QStringLiteral("Warm mellow wooden tones"),
               {{440, 0.08, W::round}, {554, 0.10, W::round}},
               {{554, 0.07, W::round}, {440, 0.12, W::round}}, 0.14f, 0.11f),
        scheme("none", "None", QStringLiteral("Silence \u2014 no sound at all"), {}, {}, 0.0f,
               0.0f),
    };
    return schemes;
}

const QList<ToneNote>& silenceCue() {
    // Used whatever scheme is chosen, even when playSounds is off, because silenceCueRequest does
    // not look at the scheme.
    static const QList<ToneNote> cue{{600, 0.03, W::soft}};
    return cue;
}

namespace {

const SoundScheme* chosenScheme(const Config& config) {
    // A disabled sound setting and an id that matches no scheme both mean no cue.
    if (!config.playSounds) return nullptr;
    for (const SoundScheme& s : soundSchemes()) {
        if (s.id == config.soundScheme) return &s;
    }
    return nullptr;
}

}  // namespace

std::optional<CueRequest> startCueRequest(const Config& config) {
    const SoundScheme* s = chosenScheme(config);
    if (!s || s->start.isEmpty()) return std::nullopt;
    return CueRequest{s->start, 0.02, s->startVol};
}

std::optional<CueRequest> endCueRequest(const Config& config) {
    const SoundScheme* s = chosenScheme(config);
    if (!s || s->end.isEmpty()) return std::nullopt;
    return CueRequest{s->end, 0.015, s->endVol};
}

std::optional<CueRequest> silenceCueRequest(const Config& config, bool recording) {
    // Plays only while recording and with the setting on; its volume is fixed rather than taken
    // from a scheme.
    if (!config.silenceNotification || !recording) return std::nullopt;
    return CueRequest{silenceCue(), 0.0, 0.06f};
}

CuePlayer::CuePlayer(std::shared_ptr<AudioOutput> output, QObject* parent)
    : QObject(parent), output_(std::move(output)) {
    // Completion callbacks reach this player only through the relay; the destructor clears this
    // pointer under the relay's mutex.
    relay_->player = this;
    // One worker renders and installs cues one after another, in the order they were requested,
    // which synthesizeAndPlay relies on.
    renderer_.setMaxThreadCount(1);
    // The start cue should follow the start of a recording without delay.
    renderer_.setThreadPriority(QThread::HighestPriority);
}

CuePlayer::~CuePlayer() {
    {
        std::lock_guard lock(relay_->mutex);
        // Cleared first, so no completion that runs from now on can queue a call to this player.
        relay_->player = nullptr;
    }
    // Waits for any render in progress, so no cue can be installed into live_ after live_ is
    // emptied below.
    renderer_.waitForDone();
    std::map<std::uint64_t, std::shared_ptr<AudioPlayback>> live;
    {
        std::lock_guard lock(mutex_);
        live.swap(live_);
        currentId_ = 0;
    }
    // The playbacks are taken out under the lock and stopped after it is released, the same order
    // cueFinished uses.
    for (auto& [id, playback] : live) playback->stop();
}

CuePlayer& CuePlayer::shared() {
    // Created on first use and never deleted. It has no output until setOutput supplies one, and
    // until then cues stop the previous cue but play nothing.
    static CuePlayer* const player = new CuePlayer(nullptr);
    return *player;
}

void CuePlayer::setOutput(std::shared_ptr<AudioOutput> output) {
    std::lock_guard lock(mutex_);
    output_ = std::move(output);
}

void CuePlayer::playTones(QList<ToneNote> notes, double gap, float volume) {
    (void)QtConcurrent::run(&renderer_, [this, notes = std::move(notes), gap, volume] {
        synthesizeAndPlay(notes, gap, volume);
    });
}

void CuePlayer::waitForRendering() {
    renderer_.waitForDone();
}

// True while a playback is installed and its completion has not yet been handled.
bool CuePlayer::hasCurrentCue() const {
    std::lock_guard lock(mutex_);
    return currentId_ != 0;
}

void CuePlayer::synthesizeAndPlay(const QList<ToneNote>& notes, double gap, float volume) {
    // Rendering runs outside the lock; only the bookkeeping below holds mutex_.
    std::vector<float> samples = renderTones(notes, gap, volume);
    // Nothing to play: the cue that sounds now goes on.
    if (samples.empty()) return;

    std::shared_ptr<AudioOutput> output;
    std::shared_ptr<AudioPlayback> previous;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        output = output_;
        if (currentId_ != 0) {
            auto it = live_.find(currentId_);
            if (it != live_.end()) previous = it->second;
        }
        // Cleared before the new cue plays, so until it is installed hasCurrentCue reports none.
        currentId_ = 0;
        // A fresh id for each cue ties its completion back to its entry in live_.
        id = nextId_++;
    }
    // The previous cue stops even when there is no output to play the new one on.
    if (previous) previous->stop();
    if (!output) return;

    // The completion hops to the main thread; once this player is gone it is
    // dropped (a queued call dies with its object too).
    auto finished = [relay = std::weak_ptr<Relay>(relay_), id] {
        const std::shared_ptr<Relay> r = relay.lock();
        if (!r) return;
        std::lock_guard lock(r->mutex);
        if (CuePlayer* player = r->player) {
            QMetaObject::invokeMethod(
                player, [player, id] { player->cueFinished(id); }, Qt::QueuedConnection);
        }
    };
    std::shared_ptr<AudioPlayback> playback =
        output->play(std::move(samples), kCueSampleRate, std::move(finished));
    // With no playback, nothing is recorded; the previous cue has already been stopped.
    if (!playback) return;

    {
        std::lock_guard lock(mutex_);
        // Already over (its completion ran before we got here): nothing to install.
        if (!finishedEarly_.erase(id)) {
            // Only this one thread installs cues, so nothing newer can be in place.
            live_[id] = playback;
            currentId_ = id;
            return;
        }
    }
    // Reached only for a cue that is already over, to release it.
    playback->stop();
}

void CuePlayer::cueFinished(std::uint64_t id) {
    std::shared_ptr<AudioPlayback> playback;
    {
        std::lock_guard lock(mutex_);
        auto it = live_.find(id);
        // A completion can arrive before synthesizeAndPlay installs its playback, so the id is
        // remembered and that installation is skipped.
        if (it == live_.end()) {
            finishedEarly_.insert(id);
            return;
        }
        playback = std::move(it->second);
        live_.erase(it);
        // A newer cue's playback stays in place.
        if (currentId_ == id) currentId_ = 0;
    }
    playback->stop();
}

// Routes every cue through the one shared player, so cues from anywhere in the program replace
// each other.
void playTones(const QList<ToneNote>& notes, double gap, float volume) {
    CuePlayer::shared().playTones(notes, gap, volume);
}

namespace {
void playRequest(const std::optional<CueRequest>& request) {
    if (request) playTones(request->notes, request->gap, request->volume);
}
}  // namespace

void playStartCue() {
    playRequest(startCueRequest(Config::shared()));
}
void playEndCue() {
    playRequest(endCueRequest(Config::shared()));
}
// Given no running recording, nothing plays.
void playSilenceCue(bool recording) {
    playRequest(silenceCueRequest(Config::shared(), recording));
}

}  // namespace pralo
