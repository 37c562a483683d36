#pragma once

#include <optional>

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

// The store behind the three functions (not owned; it must outlive its use).
// Without one, loads yield nothing and saves fail. Returns the previous store.
SecretStore* setSecretStore(SecretStore* store);

}  // namespace pralo
