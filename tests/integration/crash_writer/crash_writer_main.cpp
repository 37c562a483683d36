// A child process for the crash-safety test: saves one data file over and over
// through the application's own writers until it is killed. Standard output:
//   ready        start-up is done; nothing has been written yet
//   begin <g>    the save of generation g starts
//   done <g>     generation g is saved
// After "ready" it waits for a line on standard input before writing.
//
// Usage: pralo_crash_writer <config|stats|snippets|voice_profile> <first generation>
// The data folder is $HOME/.pralo.
//
// The kind "meeting" runs a meeting instead, on the application's own meeting
// controller and meetings folder, with a scripted microphone (speech and
// pauses in turns of 3.5 s) and a speech service that answers each chunk
// after 200 ms. It prints "started" once the meeting runs and "segment <i>"
// when segment i has arrived; its text is test::crash::meetingSegment(i).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QCoreApplication>
#include <QTimer>

#include "core/atomic_file.h"
#include "core/config.h"
#include "core/paths.h"
#include "core/snippets.h"
#include "core/stats_store.h"
#include "core/time_service.h"
#include "crash_writer/crash_content.h"
#include "meeting/meeting_folder.h"
#include "meeting/meeting_mode_controller.h"
#include "speech/audio_recorder.h"
#include "speech/voice_profile.h"
#include "support/fake_audio_input.h"

using namespace pralo;

namespace {

// Unbuffered, so every line the process printed before the kill reaches the test.
void say(const char* what, int g = -1) {
    char line[64];
    const int n = g < 0 ? std::snprintf(line, sizeof line, "%s\n", what)
                        : std::snprintf(line, sizeof line, "%s %d\n", what, g);
    if (::write(STDOUT_FILENO, line, size_t(n)) != n) std::exit(3);
}

// What the application does with its data folder at start-up, before anything
// saves there: the folder is made, what a killed save left behind is removed,
// and the settings are read (a missing settings file is written with the
// defaults).
void startUp() {
    Paths::ensureDataDir();
    removeUnfinishedWrites(Paths::dataDir());
    removeUnfinishedWrites(Paths::meetingsDir());
    Config::shared();
}

// Runs a meeting until the process is killed.
int runMeeting() {
    static test::FakeAudioInput input;
    AudioInput::setShared(&input);
    static AudioRecorder recorder(&input);
    static MeetingFolder folder(Paths::meetingsDir());
    static MeetingModeController controller;
    controller.setArchive(&folder);
    MeetingModeController::Services services;
    services.transcribe = [](QString path) -> QCoro::Task<TranscriptionResult> {
        co_await TimeService::shared().sleep(std::chrono::milliseconds(200));
        // The chunk's index is the number of the upload (one chunk at a time).
        static int uploads = 0;
        Q_UNUSED(path);
        co_return TranscriptionResult{test::crash::meetingSegment(uploads++), {}};
    };
    services.syncStats = []() -> QCoro::Task<> { co_return; };
    controller.setServices(services);
    QObject::connect(&controller, &MeetingModeController::segmentsChanged, [] {
        if (!controller.segments().isEmpty()) say("segment", controller.segments().last().index);
    });
    if (!controller.start(recorder)) return 5;
    say("started");
    // 10 ms of audio every 10 ms: 2.5 s of a loud square wave, 1 s of quiet.
    static int tick = 0;
    static QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, [] {
        const bool loud = tick++ % 350 < 250;
        std::vector<float> samples(480);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = loud ? ((i / 24) % 2 ? 0.05f : -0.05f) : 0.0f;
        if (test::FakeAudioEngine* engine = input.engine()) engine->deliver(samples, 1);
    });
    feeder.start(10);
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) return 2;
    const char* kind = argv[1];
    const int first = std::atoi(argv[2]);

    startUp();
    say("ready");
    char go;
    if (::read(STDIN_FILENO, &go, 1) != 1) return 2;
    if (std::strcmp(kind, "meeting") == 0) return runMeeting();

    for (int g = first;; ++g) {
        say("begin", g);
        if (std::strcmp(kind, "config") == 0) {
            Config& config = Config::shared();
            config.customVocabulary = test::crash::vocabulary(g);
            config.save();
        } else if (std::strcmp(kind, "stats") == 0) {
            recordDictation(test::crash::dictation(g), 2.0);
        } else if (std::strcmp(kind, "snippets") == 0) {
            // The application only reads this file (the user maintains it); it
            // is written here with the writer every data file goes through.
            writeFileAtomically(snippetsFilePath(), test::crash::snippets(g));
        } else if (std::strcmp(kind, "voice_profile") == 0) {
            if (!VoiceProfileData::save(test::crash::profile(g))) return 4;
        } else {
            return 2;
        }
        say("done", g);
    }
}
