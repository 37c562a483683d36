#pragma once

#include <condition_variable>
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
    // Direct view of the items, bypassing any failure. These views first wait
    // for the keychain's calls made so far to be carried out.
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

// A store whose calls wait until they are let through: a keyring that answers
// late, or (never released within a test) not at all. Told to stop waiting,
// waiting and later calls get NoAnswer. Holds from the start.
class HeldSecretStore : public SecretStore {
public:
    ~HeldSecretStore() override;
    SecretStatus save(const QString& service, const QString& account,
                      const QByteArray& value) override;
    SecretLookup load(const QString& service, const QString& account) override;
    SecretStatus remove(const QString& service, const QString& account) override;
    void stopWaiting() override;

    // Lets every waiting and later call through to `items`.
    void release();
    // Calls waiting now.
    int waiting() const;
    bool toldToStop() const;

    MemorySecretStore items;

private:
    // False when the store was told to stop waiting.
    bool passed();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = true;
    bool stopped_ = false;
    int waiting_ = 0;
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
