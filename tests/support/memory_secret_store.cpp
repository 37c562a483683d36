#include "support/memory_secret_store.h"

#include "core/keychain.h"

namespace pralo::test {

SecretStatus MemorySecretStore::save(const QString& service, const QString& account,
                                     const QByteArray& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_) return *failure_;
    items_[{service, account}] = value;
    return SecretStatus::Ok;
}

SecretLookup MemorySecretStore::load(const QString& service, const QString& account) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++loads_[account];
    if (failure_) return {*failure_, {}};
    const auto it = items_.find({service, account});
    if (it == items_.end()) return {SecretStatus::NotFound, {}};
    return {SecretStatus::Ok, it->second};
}

SecretStatus MemorySecretStore::remove(const QString& service, const QString& account) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_) return *failure_;
    return items_.erase({service, account}) > 0 ? SecretStatus::Ok : SecretStatus::NotFound;
}

size_t MemorySecretStore::loads(const QString& account) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = loads_.find(account);
    return it == loads_.end() ? 0 : it->second;
}

void MemorySecretStore::failWith(std::optional<SecretStatus> status) {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = status;
}

std::optional<QByteArray> MemorySecretStore::item(const QString& service,
                                                  const QString& account) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = items_.find({service, account});
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

size_t MemorySecretStore::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
}

ScopedSecretStore::ScopedSecretStore(SecretStore* store) : previous_(setSecretStore(store)) {}

ScopedSecretStore::~ScopedSecretStore() {
    setSecretStore(previous_);
}

}  // namespace pralo::test
