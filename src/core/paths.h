#pragma once

#include <QFile>
#include <QString>

namespace pralo {

// Where Tandril keeps its files. Every path follows the current $HOME and XDG
// variables, so a test that points HOME elsewhere gets its own data folder.
namespace Paths {

// ~/.pralo and the files in it.
QString dataDir();
QString configFile();
QString statsFile();
QString snippetsFile();
QString voiceProfileFile();
QString onboardedMarker();
QString meetingsDir();
QString modelsDir();

// $XDG_STATE_HOME/Tandril/Tandril.log (default ~/.local/state/Tandril/Tandril.log).
QString logDir();
QString logFile();

// $XDG_RUNTIME_DIR when set, else the system temporary folder.
QString runtimeDir();

// A private folder (mode 0700) for this run's temporary audio, created on first
// use and removed when the process exits normally.
QString tempAudioDir();

// Creates ~/.pralo (0700) when missing; returns false when it cannot be made.
bool ensureDataDir();
// Creates the log folder (0700) when missing.
bool ensureLogDir();

}  // namespace Paths

// Creates `path` and its parents; the last folder gets `mode`. An existing
// folder keeps its mode. Returns whether the folder exists afterwards.
bool makePrivateDir(const QString& path, int mode = 0700);

}  // namespace pralo
