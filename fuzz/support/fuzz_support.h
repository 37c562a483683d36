#pragma once

#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QString>

// Shared set-up of the fuzz targets: each runs the real parsing code on bytes
// that libFuzzer makes up, in a private data folder, with a fixed clock.
namespace pralo::fuzz {

// Every target gets, before its first input: a Qt core application, HOME and
// the XDG folders in a private folder (removed at exit), no log file, and a
// clock that stands still so that a run depends only on its input.

inline QByteArray bytesOf(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Replaces `path` with exactly `bytes` (folder created).
void writeFile(const QString& path, const QByteArray& bytes);
// Reads a whole file; empty when it cannot be read.
QByteArray readFile(const QString& path);

// Empties the data folder (~/.pralo): files moved aside and leftovers of the
// previous input must not change how the next one is read.
void clearDataDir();

// Stops the run with a message when an expectation of the code under test
// does not hold; libFuzzer then keeps the input like a crash.
[[noreturn]] void fail(const char* what);
inline void check(bool condition, const char* what) {
    if (!condition) fail(what);
}

}  // namespace pralo::fuzz
