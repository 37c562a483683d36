#pragma once

#include <sys/stat.h>

#include <optional>

#include <QByteArray>
#include <QString>

namespace pralo {

// Writes all `size` bytes to the descriptor, going on after short writes and
// interruptions. False on an error.
bool writeFully(int fd, const char* data, size_t size);

// Replaces `path` with `data` so that readers see either the old or the new
// content, never a mix: the bytes go to a temporary file in the same folder,
// are flushed to disk and renamed over the target. The file gets `mode`.
// Returns false (and leaves the old file untouched) on any failure; `error`,
// when given, then gets the system's description of it ("No space left on
// device") and `errorNumber` its number (errno), which tells the cause.
bool writeFileAtomically(const QString& path, const QByteArray& data, int mode = 0600,
                         QString* error = nullptr, int* errorNumber = nullptr);

// The two halves of writeFileAtomically, for a writer that decides between
// them whether the new content is still wanted. The first writes `data` in
// full, flushed to disk, to a new temporary file beside `path` with `mode` and
// returns that file's path; on a failure it leaves nothing behind and returns
// an empty string. The second renames the temporary file over `path`, or
// removes it when that fails. A temporary file no longer wanted is removed
// with QFile::remove.
QString writeBeside(const QString& path, const QByteArray& data, int mode = 0600,
                    QString* error = nullptr, int* errorNumber = nullptr);
bool putInPlace(const QString& temporary, const QString& path, QString* error = nullptr,
                int* errorNumber = nullptr);

// Removes from `folder` the temporary files of saves that never finished (a
// run killed while writing leaves ".<name>.tmp-XXXXXX" behind). Only regular
// files of this user with exactly that name form are touched; call it before
// anything saves into the folder. Returns how many were removed.
int removeUnfinishedWrites(const QString& folder);

// A data file opened for reading. Opening never waits (a pipe or device put in
// the file's place cannot hang the program), and only a regular file counts as
// readable: anything else is `Unusable`. The descriptor closes with the object.
class DataFileReader {
public:
    enum class Status {
        Missing,   // nothing at that path (or a missing folder on the way)
        Regular,   // a regular file, open
        Unusable,  // present but not openable, or not a regular file
    };

    // Whose files are read. The program's own data files are read only when
    // they are the user's own and no link: anything else there is Unusable.
    // Such a file that is the user's own but whose mode keeps the user from
    // reading it (mode 000 after a copy) is made 0600 again (logged) and read.
    enum class Owner { Anyone, ThisUser };

    explicit DataFileReader(const QString& path, Owner owner = Owner::Anyone);
    ~DataFileReader();
    DataFileReader(const DataFileReader&) = delete;
    DataFileReader& operator=(const DataFileReader&) = delete;

    Status status() const { return status_; }
    // What fstat said of the opened object (also for an unusable one that
    // opened); none when nothing was opened.
    const std::optional<struct stat>& info() const { return info_; }

    // The whole content of a regular file, at most `maxBytes` (the file may
    // have grown since it was opened). None when the file is not regular, a
    // read fails or the content is larger.
    std::optional<QByteArray> readAll(qint64 maxBytes);
    // Copies the rest of a regular file into the descriptor `fd`.
    bool copyTo(int fd);

private:
    int fd_ = -1;
    Status status_ = Status::Missing;
    std::optional<struct stat> info_;
};

// Reads a whole regular file, refusing files larger than `maxBytes`. No value
// when the file is missing, unreadable, not a regular file or too large.
std::optional<QByteArray> readFileLimited(
    const QString& path, qint64 maxBytes,
    DataFileReader::Owner owner = DataFileReader::Owner::Anyone);

// Moves a file that could not be understood out of the way, to
// "<path>.bad-<yyyyMMdd-HHmmss>" (with a counter when that name is taken), so
// that defaults written afterwards never destroy what the user had. Returns the
// new path, or an empty string when the file could not be moved.
QString moveAside(const QString& path);

// Keeps a private copy of a regular file under the same kind of name before a
// write replaces values that could not be read (they may be the user's hand
// edits); beside it, or in `folder` when one is given. Returns the copy's
// path, or an empty string when it could not be made.
QString copyAside(const QString& path, const QString& folder = QString());

}  // namespace pralo
