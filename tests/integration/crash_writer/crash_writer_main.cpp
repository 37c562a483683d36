// A child process for the crash-safety test: saves one data file over and over
// through the application's own writers until it is killed. Standard output:
//   ready        start-up is done; nothing has been written yet
//   begin <g>    the save of generation g starts
//   done <g>     generation g is saved
// After "ready" it waits for a line on standard input before writing.
//
// Usage: pralo_crash_writer <config|stats|snippets|voice_profile> <first generation>
// The data folder is $HOME/.pralo.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QCoreApplication>

#include "core/atomic_file.h"
#include "core/config.h"
#include "core/paths.h"
#include "core/snippets.h"
#include "core/stats_store.h"
#include "crash_writer/crash_content.h"
#include "speech/voice_profile.h"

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
    Config::shared();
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
