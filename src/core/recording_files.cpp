/*
 * Builds and reads the file names in the audio folder. newId makes an upper-case UUID without
 * braces, and chunkName and liveName append ".<n>.wav" or ".<n>.live.wav" to it. parse and
 * parseOlder accept a name only when it matches exactly what those writers would produce.
 */
#include "core/recording_files.h"

#include <QUuid>

namespace pralo::RecordingFiles {

namespace {

const QLatin1String kChunkEnd(".wav");
const QLatin1String kLiveEnd(".live.wav");

bool isId(QStringView id) {
    const QUuid uuid(id);
    // Only the exact upper-case form without braces passes: a lower-case or braced UUID still
    // parses, but it fails the comparison.
    return !uuid.isNull() && id == uuid.toString(QUuid::WithoutBraces).toUpper();
}

}  // namespace

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString chunkName(const QString& id, int number) {
    return QStringLiteral("%1.%2").arg(id).arg(number) + kChunkEnd;
}

QString liveName(const QString& id, int number) {
    return QStringLiteral("%1.%2").arg(id).arg(number) + kLiveEnd;
}

std::optional<Name> parse(const QString& fileName) {
    Name name;
    QStringView rest(fileName);
    // ".live.wav" is checked first because every live name also ends in ".wav".
    if (rest.endsWith(kLiveEnd)) {
        name.live = true;
        rest.chop(kLiveEnd.size());
    } else if (rest.endsWith(kChunkEnd)) {
        rest.chop(kChunkEnd.size());
    } else {
        return std::nullopt;
    }
    // A UUID holds no dot, so the first dot ends the id. In "ID.3.x" the number part is "3.x",
    // which toInt rejects.
    const qsizetype dot = rest.indexOf(QLatin1Char('.'));
    if (dot < 0) return std::nullopt;
    const QStringView number = rest.mid(dot + 1);
    bool ok = false;
    name.number = number.toInt(&ok);
    // Written by chunkName and liveName only: no sign, no leading zero.
    if (!ok || name.number < 1 || number != QString::number(name.number)) return std::nullopt;
    if (!isId(rest.left(dot))) return std::nullopt;
    name.id = rest.left(dot).toString();
    return name;
}

std::optional<QString> parseOlder(const QString& fileName) {
    if (!fileName.endsWith(kChunkEnd)) return std::nullopt;
    const QString id = fileName.chopped(kChunkEnd.size());
    if (!isId(id)) return std::nullopt;
    return id;
}

}  // namespace pralo::RecordingFiles
