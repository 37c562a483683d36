#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <map>

namespace pralo::test {

// Points HOME and the XDG folders at a fresh temporary folder for its lifetime
// and restores the previous values afterwards.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    QString path() const { return dir_.path(); }
    // A path inside the temporary home.
    QString file(const QString& relative) const { return dir_.path() + '/' + relative; }

private:
    QTemporaryDir dir_;
    std::map<QByteArray, std::optional<QByteArray>> saved_;
};

// Fixture for tests that touch the data folder or the log.
class TempHomeTest : public ::testing::Test {
protected:
    TempHome home;
};

// Reads a whole file (empty when missing).
QByteArray readAll(const QString& path);
// Writes a file, creating its folder.
void writeAll(const QString& path, const QByteArray& data);
// Octal permission bits of a path (e.g. 0600), or -1 when missing.
int modeOf(const QString& path);

// Gives up, for the calling thread only, the superuser's right to read,
// write and pass any folder, so that a folder closed to everyone is closed to
// it too. Does nothing where that right was never had.
void dropFolderOverrides();

// Puts a named pipe at `path` (its folder is made) and runs `use` on a thread
// of its own. True when `use` returns while nothing ever writes to the pipe.
// A `use` that waits for a writer is released after `guard` (a writer opens
// and closes the pipe), so a test fails instead of hanging.
bool finishesWithPipeInPlace(const QString& path, const std::function<void()>& use,
                             std::chrono::milliseconds guard = std::chrono::seconds(10));

}  // namespace pralo::test
