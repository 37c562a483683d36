#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/secret_store.h"

namespace pralo::test {

// A secret store in memory, with the same replace-in-one-step rule as the
// real one. `failWith` makes every following call fail with that status
// (stored items stay untouched), to stand in for a locked or missing service.
class MemorySecretStore : public SecretStore {
public:
    SecretStatus save(const QString& service, const QString& account,
                      const QByteArray& value) override;
    SecretLookup load(const QString& service, const QString& account) override;
    SecretStatus remove(const QString& service, const QString& account) override;

    void failWith(std::optional<SecretStatus> status);
    // Direct view of the items, bypassing any failure.
    std::optional<QByteArray> item(const QString& service, const QString& account) const;
    size_t size() const;
    // How often `load` was asked for the account (of any service), failed
    // calls included.
    size_t loads(const QString& account) const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<QString, QString>, QByteArray> items_;
    std::optional<SecretStatus> failure_;
    std::map<QString, size_t> loads_;
};

// Installs a store as the keychain's store for its lifetime and restores the
// previous one afterwards.
class ScopedSecretStore {
public:
    explicit ScopedSecretStore(SecretStore* store);
    ~ScopedSecretStore();
    ScopedSecretStore(const ScopedSecretStore&) = delete;
    ScopedSecretStore& operator=(const ScopedSecretStore&) = delete;

private:
    SecretStore* previous_;
};

}  // namespace pralo::test
