#include "core/write_failure.h"

#include <cerrno>

#include "core/notification_center.h"

namespace pralo {

WriteFailureCause writeFailureCause(int errorNumber) {
    switch (errorNumber) {
        case EACCES:
        case EPERM:
        case EROFS:
            return WriteFailureCause::permission;
        case ENOSPC:
        case EDQUOT:
            return WriteFailureCause::noSpace;
        case ENOENT:
        case ENOTDIR:
            return WriteFailureCause::missingFolder;
        default:
            return WriteFailureCause::other;
    }
}

QString writeFailureAdvice(int errorNumber, const QString& folder) {
    switch (writeFailureCause(errorNumber)) {
        case WriteFailureCause::permission:
            return QStringLiteral("make the folder %1 writable for your account").arg(folder);
        case WriteFailureCause::noSpace:
            return QStringLiteral("make room on the disk");
        case WriteFailureCause::missingFolder:
            return QStringLiteral("make sure the folder %1 exists").arg(folder);
        case WriteFailureCause::other:
            break;
    }
    return {};
}

QString writeFailureAdviceSentence(int errorNumber, const QString& folder) {
    const QString advice = writeFailureAdvice(errorNumber, folder);
    if (advice.isEmpty()) return {};
    return QLatin1Char(' ') + advice.at(0).toUpper() + advice.mid(1) + QLatin1Char('.');
}

void FailureRun::failed(const QString& message) {
    if (failing_.exchange(true)) return;
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::DataSaveFailed), message);
}

}  // namespace pralo
