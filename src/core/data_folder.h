#pragma once

#include <optional>

#include <QString>

#include "core/paths.h"
#include "platform/folder_refusal.h"

namespace pralo {

// The name of the account with this user id, else "user id <uid>".
QString accountName(unsigned uid);

// Why a folder the program keeps its own files in cannot be used, found so
// by Paths::checkFolder; `keeps` says what the program keeps there ("its
// settings and meetings").
DataFolderRefusal folderRefusal(const QString& path, const Paths::FolderCheck& check,
                                const QString& keeps);

// The start-up check of ~/.pralo (see Paths::checkDataDir): a folder of the
// user's own is made private and used. Anything else (a file, another
// account's folder or a link to one, something that cannot be examined) is
// logged as an error, left exactly as it is, and answered with the refusal
// to show; nothing in it may then be read or written.
std::optional<DataFolderRefusal> checkDataFolderAtStart(unsigned owner);

// Moves what is at `path` out of the way, unread ("<name>.bad-<time>"), with
// a line that says `why`.
void setAsideUnread(const QString& path, const QString& why);
// The same for an entry that is not the program's to use (Paths::ownEntry):
// a link, another account's, or of another kind; nothing for one that is.
void setAsideUnlessOurs(const QString& path, const Paths::OwnEntry& entry, Paths::EntryKind kind);
// A folder of the program's own inside the data folder (the recordings kept
// for another try, the runs' audio): made private (0700) when missing, after
// what stands there that is not such a folder went out of the way. Empty
// when it cannot be used.
QString readyDataSubfolder(const QString& path);

}  // namespace pralo
