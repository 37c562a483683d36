#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace pralo {

// The user's Trash as the desktop's file managers keep it (the freedesktop.org
// layout): each item moved to <trash>/files under a name of its own, beside an
// <trash>/info/<name>.trashinfo that says where it came from and when, so that
// the file manager lists it and can put it back.
//
// Only the home trash is used. An item on another file system than the home
// trash is not taken (it would have to be copied, and the trash of another
// drive is not this program's to make), and neither is anything when the
// trash or one of its folders is a link or another account's.
class DesktopTrash {
public:
    // The home trash: $XDG_DATA_HOME/Trash, by default ~/.local/share/Trash.
    static QString homeFolder();

    explicit DesktopTrash(QString folder = homeFolder());

    const QString& folder() const { return folder_; }

    // Moves every one of `paths` (absolute paths of files or folders) to the
    // trash, or none of them: when one cannot be moved, those already moved
    // are put back and false is returned, with the reason in `why`. The trash
    // and its two folders are made (0700) when missing.
    bool moveToTrash(const QStringList& paths, QString* why = nullptr) const;

    // The info file's text for an item that was at `path` (absolute) and was
    // moved at `when` (local time, to the second).
    static QByteArray infoText(const QString& path, const QDateTime& when);

private:
    QString folder_;
};

}  // namespace pralo
