#pragma once

#include <optional>

#include <QString>

namespace pralo {

// The files that hold a dictation's recording in a run's audio folder, named
// by the recording's id (an upper-case UUID, which is also the id of the
// History entry its text becomes):
//   "<id>.<n>.wav"       its n-th chunk, cut and written whole (16 kHz mono,
//                        ready to be sent);
//   "<id>.<n>.live.wav"  the recording as it is written while it runs, from
//                        the first sample of its n-th chunk on.
// While a live file is there, the chunk files numbered from its number on may
// be cut short; those before it are whole. Once the recording has stopped
// only whole chunk files remain, until its text is in History.
namespace RecordingFiles {

QString newId();
QString chunkName(const QString& id, int number);
QString liveName(const QString& id, int number);

struct Name {
    QString id;
    int number = 0;
    bool live = false;
};
// What a file name in an audio folder says, when it is one of the above.
std::optional<Name> parse(const QString& fileName);

// The id in a chunk file's name as older versions named every chunk file,
// "<id>.wav", when the name is one.
std::optional<QString> parseOlder(const QString& fileName);

}  // namespace RecordingFiles
}  // namespace pralo
