#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include "platform/audio_output.h"
#include "surfaces/tone_synth.h"

namespace pralo {

class Config;

// A choice of start and end tones offered in the settings.
struct SoundScheme {
    QString id;  // what Config::soundScheme stores
    QString name;
    QString description;
    QList<ToneNote> start;
    QList<ToneNote> end;
    float startVol = 0;
    float endVol = 0;
};

// The twelve built-in schemes, in the order the settings list them.
const QList<SoundScheme>& soundSchemes();
// The soft tick played while the user records without speaking.
const QList<ToneNote>& silenceCue();

// A cue to play: what `playTones` takes.
struct CueRequest {
    QList<ToneNote> notes;
    double gap = 0;
    float volume = 0;
};

// Which cue, if any, the settings ask for. Start and end cues need sounds on and
// a scheme whose id matches exactly (there is no fallback scheme); the silence
// cue depends only on its own setting and a running recording.
std::optional<CueRequest> startCueRequest(const Config& config);
std::optional<CueRequest> endCueRequest(const Config& config);
std::optional<CueRequest> silenceCueRequest(const Config& config, bool recording);

// Renders cues off the main thread and plays them one at a time: a new cue
// cuts off the one still sounding. Cues are rendered and installed strictly in
// the order they were asked for, so an older cue never replaces a newer one.
class CuePlayer : public QObject {
    Q_OBJECT
public:
    explicit CuePlayer(std::shared_ptr<AudioOutput> output, QObject* parent = nullptr);
    ~CuePlayer() override;

    // The process-wide player that `playTones` uses; it has no output (and so
    // stays silent) until the application installs one.
    static CuePlayer& shared();
    void setOutput(std::shared_ptr<AudioOutput> output);

    // Returns at once; call on the main thread.
    void playTones(QList<ToneNote> notes, double gap, float volume);

    // Blocks until every requested cue has been rendered and started (tests).
    void waitForRendering();
    // Whether a cue is installed as the one playing now.
    bool hasCurrentCue() const;

private:
    void synthesizeAndPlay(const QList<ToneNote>& notes, double gap, float volume);
    void cueFinished(std::uint64_t id);

    // Lets completions from audio threads reach this player only while it exists.
    struct Relay {
        std::mutex mutex;
        CuePlayer* player = nullptr;
    };
    std::shared_ptr<Relay> relay_ = std::make_shared<Relay>();
    QThreadPool renderer_;  // one thread: request order is render and install order
    mutable std::mutex mutex_;
    std::shared_ptr<AudioOutput> output_;
    std::uint64_t nextId_ = 1;
    std::uint64_t currentId_ = 0;  // 0: no cue
    // Every cue whose completion has not been handled yet, kept alive until then.
    std::map<std::uint64_t, std::shared_ptr<AudioPlayback>> live_;
    // Cues whose completion arrived before they were installed.
    std::set<std::uint64_t> finishedEarly_;
};

// Plays a cue through the shared player.
void playTones(const QList<ToneNote>& notes, double gap, float volume);
// Plays the cue the settings ask for, if any.
void playStartCue();
void playEndCue();
void playSilenceCue(bool recording);

}  // namespace pralo
