#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

namespace pralo {

// Replaces `path` with `data` so that readers see either the old or the new
// content, never a mix: the bytes go to a temporary file in the same folder,
// are flushed to disk and renamed over the target. The file gets `mode`.
// Returns false (and leaves the old file untouched) on any failure.
bool writeFileAtomically(const QString& path, const QByteArray& data, int mode = 0600);

// Removes from `folder` the temporary files of saves that never finished (a
// run killed while writing leaves ".<name>.tmp-XXXXXX" behind). Only regular
// files of this user with exactly that name form are touched; call it before
// anything saves into the folder. Returns how many were removed.
int removeUnfinishedWrites(const QString& folder);

// Reads a whole file, refusing files larger than `maxBytes`. No value when the
// file is missing, unreadable or too large.
std::optional<QByteArray> readFileLimited(const QString& path, qint64 maxBytes);

// Moves a file that could not be understood out of the way, to
// "<path>.bad-<yyyyMMdd-HHmmss>" (with a counter when that name is taken), so
// that defaults written afterwards never destroy what the user had. Returns the
// new path, or an empty string when the file could not be moved.
QString moveAside(const QString& path);

}  // namespace pralo
