/*
 * Captures what lstat reports of a path (existence, owner, mode, inode, size, modification time)
 * so a test can compare a file before and after. lstat does not follow symbolic links, so a link
 * is described itself.
 */
#pragma once

#include <sys/stat.h>

#include <utility>

#include <QFile>
#include <QString>

namespace pralo::test {

// What `lstat` says of a file; equal when nobody touched it.
struct FileState {
    explicit FileState(const QString& path) {
        struct stat status {};
        // When lstat fails the zeroed status is kept, so any two missing paths compare equal.
        exists = ::lstat(QFile::encodeName(path).constData(), &status) == 0;
        owner = status.st_uid;
        mode = status.st_mode;
        inode = status.st_ino;
        size = status.st_size;
        modified = {status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
    }
    bool operator==(const FileState&) const = default;
    bool exists = false;
    uid_t owner = 0;
    mode_t mode = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::pair<time_t, long> modified;
};

}  // namespace pralo::test
