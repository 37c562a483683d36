#pragma once

#include <atomic>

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

// One kind of data that is written again and again (a dictation's held
// text, a recording kept for another try): its failures are told once per
// run of failures (Notifications::DataSaveFailed); the next success ends the
// run. Any thread.
class FailureRun {
public:
    // Posts `message` when this failure begins a run.
    void failed(const QString& message);
    void succeeded() { failing_.store(false); }
    bool failing() const { return failing_.load(); }

private:
    std::atomic<bool> failing_{false};
};

}  // namespace pralo
