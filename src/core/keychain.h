#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include "core/write_failure.h"

namespace pralo {

class SecretStore;

// Tokens, account details and fallback service keys, kept in the system's
// secret store under the service "com.pralo.voicetotext", addressed by account
// name.
//
// The store is another program (a keyring that may be locked and show its
// unlock prompt, or not answer at all), so no call here waits for it on the
// calling thread: the store's calls run on a thread of the keychain's own, one
// after another in the order they were made, and their answers come back to
// the main thread. A read therefore sees every save and delete made before it.
// Call these from the main thread.

// How long a caller that can go on without a stored value waits for it.
inline constexpr std::chrono::milliseconds kKeychainAnswerLimit{2000};
// How long the program's end waits for the saves and deletes still on their
// way (a read is not waited for).
inline constexpr std::chrono::milliseconds kKeychainQuitGrace{1000};

// Replaces the value of `account`. Returns at once; `changed` tells of the new
// value straight away. A failure is logged (never the value), leaves the
// previous value in place, and `changed` then tells of what the store holds.
// `savedLine`, when given, is logged once the store has saved the value.
void keychainSave(const QString& account, const QString& value, const QString& savedLine = {});
// Removes the value of `account` if there is one; returns at once.
void keychainDelete(const QString& account);
// Removes the values of `accounts`, in order, as keychainDelete does, and
// sees them through: until the store has carried each one out, a note names
// it, and reads of it give nothing; a delete the store refuses goes again
// later, for as long as the run lasts. A run that ends first (a keyring that
// does not answer before the quit, a crash) leaves the note to the next
// start, whose keychainFinishInterruptedDeletes carries them out before
// anything reads those accounts. The note is in the state folder; where that
// cannot take it (a full disk), in the runtime folder until the session ends
// or the state folder has room. Where neither can take it and the store has
// not carried them all out within kKeychainAnswerLimit, `unsure` runs on the
// main thread with why the state folder could not take the note.
void keychainDeleteForGood(const QStringList& accounts,
                           std::function<void(const WriteFailure&)> unsure = {});
// At start, before the first read: carries out the deletes an earlier run
// left unfinished (keychainDeleteForGood), seen through in the same way.
// Returns how many it found.
int keychainFinishInterruptedDeletes();

struct KeychainRead {
    // False when the store did not answer (it never replied on the bus, or the
    // keychain shut down meanwhile); true for a value, for none, and for a
    // store that is not there at all.
    bool answered = false;
    // The stored value; nothing when there is none, it is empty, it is not
    // valid UTF-8 or the store failed.
    std::optional<QString> value;
};

// Reads `account`, as long as the store takes (an unlock prompt may stay for
// minutes). Reads of the same account with no change between them share one
// call of the store.
QCoro::Task<KeychainRead> keychainRead(QString account);
// Reads `account` for at most kKeychainAnswerLimit; not `answered` when the
// store has not answered by then (which is logged).
QCoro::Task<KeychainRead> keychainReadWithinLimit(QString account);
// The value keychainReadWithinLimit gives: nothing also when the store has not
// answered in time.
QCoro::Task<std::optional<QString>> keychainLoad(QString account);

// What the program knows of `account` without asking the store: the value
// of the last save or delete made through these functions since the store was
// set (or what the store was found to hold after refusing one); nothing when
// it knows nothing.
std::optional<std::optional<QString>> keychainKnownValue(const QString& account);

// Starts reading `account` now, so that a read of it made later (before any
// change) takes this call's answer. May be called before the event loop runs.
void keychainPrefetch(const QString& account);

// Waits on the calling thread for the store. Never on the program's main
// thread: for tests and other threads only.
std::optional<QString> keychainLoadBlocking(const QString& account);
// Waits on the calling thread, at most `limit`, until every call made so far
// has been carried out; whether they have. For tests and the program's end.
bool keychainSettle(std::chrono::milliseconds limit);

// The end of the run: the saves and deletes still on their way get up to
// `grace` to be carried out, in order; then the store is told to stop waiting
// (a read still open gets no answer) and the keychain's thread ends. What
// could not be carried out is logged by account. Later calls answer nothing.
void keychainShutDown(std::chrono::milliseconds grace);

// The store behind the functions above (not owned; it must outlive its use).
// Without one, reads give nothing and saves fail. Waits for the calls made so
// far on the previous store (tests replace stores; the program sets one at
// start). Returns the previous store.
SecretStore* setSecretStore(SecretStore* store);

// Tells of the changes made through the functions above, on the main thread:
// `changed` after a save or delete, with the value a read of the account gives
// from then on; `storeReplaced` after setSecretStore, when any value may
// differ. Changes made by other programs are not seen.
class KeychainChanges : public QObject {
    Q_OBJECT
public:
    static KeychainChanges& shared();

signals:
    void changed(const QString& account, const std::optional<QString>& value);
    void storeReplaced();

private:
    KeychainChanges() = default;
};

}  // namespace pralo
