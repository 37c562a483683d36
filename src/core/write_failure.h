#pragma once

#include <atomic>

#include <QMetaType>
#include <QString>

namespace pralo {

// Why a file could not be written, as far as a person can act on it.
enum class WriteFailureCause {
    permission,     // the folder (or the disk) may not be written by this account
    noSpace,        // the disk, or the account's share of it, is full
    missingFolder,  // the folder is not there (or is not a folder) and could not be made
    other,          // anything else, or a failure that was no system call's
};

// The cause behind an error number of a failed write (errno; 0 for none).
WriteFailureCause writeFailureCause(int errorNumber);

// What to do about a write into `folder` that failed with `errorNumber`, as a
// clause to go before ", then try again": "make room on the disk". Empty when
// the cause gives no advice.
QString writeFailureAdvice(int errorNumber, const QString& folder);

// The same advice as a sentence of its own ("Make room on the disk."), with a
// space before it; empty when there is none.
QString writeFailureAdviceSentence(int errorNumber, const QString& folder);

// A write that failed, as far as the person is told of it.
struct WriteFailure {
    int errorNumber = 0;  // errno; 0 for a failure that was no system call's
    QString error;        // the system's description ("No space left on device")
    QString folder;       // where it was to be written
};

// What the person is told about data that could not be written
// (Notifications::DataSaveFailed): one notice per problem, which a later
// notice of the same problem replaces, whole in a desktop's banner.
struct SaveProblem {
    // Which problem it is ("history", "settings", "recording"): the notice of
    // the same kind that was told before is replaced, never stacked.
    QString kind;
    QString summary;  // what was not saved, in a few words
    // Why, and where its text is: one line of a desktop's banner (GNOME 43
    // shows about 55 characters of it).
    QString body;
};

// The notices' texts, one per problem, kept together.
namespace SaveProblemText {
// History could not write `dictations` dictations (or, with none, other
// entries); the newest dictation's text is on the clipboard.
SaveProblem history(int dictations, const WriteFailure& failure);
// History's file has reached the most the program reads back (`limit`).
SaveProblem historyAtLimit(int dictations, const QString& limit);
// At the quit, History's file could not take them: they wait in the runtime
// folder, which the end of the session empties.
SaveProblem historyWaiting(int dictations, int meetings);
// At the quit, neither History's file nor the runtime folder could keep them.
SaveProblem historyNotKept(int dictations, int meetings);
SaveProblem settings(const WriteFailure& failure);
// A recording that could not be transcribed could not be kept for Try Again.
SaveProblem recording(const WriteFailure& failure);
// A sign-out that the keyring has not confirmed and that could be noted
// nowhere (`failure`: why not in the state folder): a later start may find
// the sign-in.
SaveProblem signOut(const WriteFailure& failure);
}  // namespace SaveProblemText

// One kind of data that is written again and again (a recording kept for
// another try): its failures are told once per run of failures
// (Notifications::DataSaveFailed); the next success ends the run. Any thread.
class FailureRun {
public:
    // Posts `problem` when this failure begins a run.
    void failed(const SaveProblem& problem);
    void succeeded() { failing_.store(false); }
    bool failing() const { return failing_.load(); }

private:
    std::atomic<bool> failing_{false};
};

}  // namespace pralo

Q_DECLARE_METATYPE(pralo::SaveProblem)
