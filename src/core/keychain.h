#pragma once

#include <optional>

#include <QObject>
#include <QString>

namespace pralo {

class SecretStore;

// Tokens, account details and fallback service keys, kept in the system's
// secret store under the service "com.pralo.voicetotext", addressed by account
// name. All three are synchronous and may be called from any thread.

// Replaces the value of `account`. A failure is logged (never the value) and
// leaves the previous value in place.
void keychainSave(const QString& account, const QString& value);
// The stored value, or nothing when there is none, it is empty, it is not
// valid UTF-8 or the store cannot be reached.
std::optional<QString> keychainLoad(const QString& account);
// Removes the value of `account` if there is one.
void keychainDelete(const QString& account);

// Starts reading `account` on a worker thread, so that a start-up that needs
// the value later does not wait for the secret store's round trips on its own
// thread. The next keychainLoad of the account takes that answer (waiting for
// it if it is still on its way); a save or delete of the account, or another
// store, drops it, so a load never returns an answer older than a change made
// through these functions. Later loads ask the store again.
void keychainPrefetch(const QString& account);

// The store behind the three functions (not owned; it must outlive its use).
// Without one, loads yield nothing and saves fail. Returns the previous store.
SecretStore* setSecretStore(SecretStore* store);

// Tells of the changes made through the functions above, on the thread that
// made them: `changed` after a save or delete the store carried out, with the
// value a load of the account gives from then on; `storeReplaced` after
// setSecretStore, when any value may differ. Changes made by other programs
// are not seen.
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
