/*
 * Turns a failed write's errno into a cause and advice, and builds the notice texts for each kind
 * of data that could not be saved. writeFailureCause is the one mapping that writeFailureAdvice,
 * writeFailureAdviceSentence and causeSentence all go through, so a change there moves the advice
 * and the banner's first sentence together. The SaveProblemText functions assemble each notice's
 * summary and body from the small helpers in the anonymous namespace. FailureRun posts such a
 * notice through NotificationCenter only when a run of failures begins.
 */
#include "core/write_failure.h"

#include <cerrno>

#include <QDir>

#include "core/counted_text.h"
#include "core/notification_center.h"

namespace pralo {

// EACCES, EPERM and EROFS all count as permission, and EDQUOT (a quota) reads as a full disk. Any
// other number, 0 included, falls to other.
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

// Returns empty for the other cause, e.g. errno 0, so callers must handle a missing clause.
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
    // Example: "make room on the disk" becomes " Make room on the disk.", with the leading space
    // so it can be appended straight to a preceding sentence. Only the first UTF-16 unit is
    // uppercased.
    return QLatin1Char(' ') + advice.at(0).toUpper() + advice.mid(1) + QLatin1Char('.');
}

namespace {

using namespace Qt::StringLiterals;

// A folder as a person reads it in a short notice: the home folder as "~".
QString shortPath(const QString& path) {
    const QString home = QDir::homePath();
    // The size check keeps a home of "/" from turning every path into "~…", and the trailing '/'
    // keeps home /home/u from matching /home/u2. Example: /home/u/data becomes ~/data.
    if (home.size() > 1 && (path == home || path.startsWith(home + QLatin1Char('/')))) {
        return QLatin1Char('~') + path.mid(home.size());
    }
    return path;
}

// Why, as the notice's first sentence: short, as a desktop's banner shows
// one line of body (GNOME's about 55 characters).
QString causeSentence(const WriteFailure& failure) {
    switch (writeFailureCause(failure.errorNumber)) {
        case WriteFailureCause::noSpace:
            return QStringLiteral("The disk is full.");
        case WriteFailureCause::permission:
            return QStringLiteral("%1 is not writable.").arg(shortPath(failure.folder));
        case WriteFailureCause::missingFolder:
            return QStringLiteral("%1 is missing.").arg(shortPath(failure.folder));
        case WriteFailureCause::other:
            break;
    }
    // For other causes the system's own description stands in, first letter raised and a full stop
    // added; with no description a generic sentence is used.
    if (failure.error.isEmpty()) return QStringLiteral("It could not be written.");
    return failure.error.at(0).toUpper() + failure.error.mid(1) + QLatin1Char('.');
}

// "2 dictations", "1 dictation and 1 meeting".
QString entries(int dictations, int meetings) {
    const QString said = countedNoun(dictations, "dictation"_L1, "dictations"_L1);
    if (meetings == 0) return said;
    const QString met = countedNoun(meetings, "meeting"_L1, "meetings"_L1);
    // Example: (1, 1) gives "1 dictation and 1 meeting", and (0, 2) gives "2 meetings" alone.
    return dictations == 0 ? met : said + QStringLiteral(" and ") + met;
}

// What is not in History yet: its summary says that it will be (the program
// writes it with every later save, and keeps it across a quit).
QString notYetInHistory(int dictations) {
    // Zero dictations means the failure concerned other entries, so the summary speaks of History
    // as a whole.
    if (dictations == 0) return QStringLiteral("History not yet saved");
    return dictations == 1 ? QStringLiteral("Dictation not yet in History")
                           : QStringLiteral("%1 dictations not yet in History").arg(dictations);
}

// Where the newest dictation's text is meanwhile (the dictation leaves it on
// the clipboard when History could not take it).
QString onTheClipboard(int dictations) {
    if (dictations == 0) return {};
    return dictations == 1 ? QStringLiteral(" The text is on the clipboard.")
                           : QStringLiteral(" The newest is on the clipboard.");
}

// Every history notice shares this kind, so a later one replaces the earlier one instead of
// stacking.
const QString kHistory = QStringLiteral("history");

}  // namespace

namespace SaveProblemText {

SaveProblem history(int dictations, const WriteFailure& failure) {
    return {kHistory, notYetInHistory(dictations),
            causeSentence(failure) + onTheClipboard(dictations)};
}

SaveProblem historyAtLimit(int dictations, const QString& limit) {
    return {kHistory, notYetInHistory(dictations),
            QStringLiteral("History has reached %1.").arg(limit) + onTheClipboard(dictations)};
}

SaveProblem historyWaiting(int dictations, int meetings) {
    // The total decides both verb and pronoun: (1, 0) gives "1 dictation waits for History … save
    // it", while (1, 1) gives "wait … save them".
    const bool one = dictations + meetings == 1;
    return {kHistory,
            entries(dictations, meetings) +
                (one ? QStringLiteral(" waits for History") : QStringLiteral(" wait for History")),
            (one ? QStringLiteral("Kept until you log out or restart; start Tandril once the "
                                  "disk has room to save it.")
                 : QStringLiteral("Kept until you log out or restart; start Tandril once the "
                                  "disk has room to save them."))};
}

SaveProblem historyNotKept(int dictations, int meetings) {
    return {kHistory, QStringLiteral("History could not keep ") + entries(dictations, meetings),
            QStringLiteral("Neither the disk nor the runtime folder took them.")};
}

SaveProblem settings(const WriteFailure& failure) {
    return {QStringLiteral("settings"), QStringLiteral("Settings not yet saved"),
            causeSentence(failure) + QStringLiteral(" The new settings apply for now.")};
}

SaveProblem recording(const WriteFailure& failure) {
    return {QStringLiteral("recording"), QStringLiteral("Recording not kept"),
            causeSentence(failure) + QStringLiteral(" It cannot be tried again.")};
}

SaveProblem signOut(const WriteFailure& failure) {
    return {QStringLiteral("signout"), QStringLiteral("Sign-out not finished"),
            causeSentence(failure) +
                QStringLiteral(" The keyring has not confirmed it; the next start may sign you "
                               "in again.")};
}

}  // namespace SaveProblemText

void FailureRun::failed(const SaveProblem& problem) {
    // exchange returns the old value, so only the call that flips false to true posts; every later
    // failure, on any thread, returns at once until succeeded() clears the flag.
    if (failing_.exchange(true)) return;
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::DataSaveFailed),
                                      QVariant::fromValue(problem));
}

}  // namespace pralo
