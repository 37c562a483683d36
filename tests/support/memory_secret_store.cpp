/*
 * Every call on the memory store holds one mutex, and its test-facing views (loads, item, size,
 * failWith) first give the keychain's calls made so far up to twenty seconds to arrive, so a test
 * reads the store after those calls. The held store parks each call in passed() on a condition
 * variable until release or stopWaiting, then forwards it to its inner memory store. The scoped
 * store swaps the keychain's store in and hands the previous one back.
 */
#include "support/memory_secret_store.h"

#include "core/keychain.h"

namespace pralo::test {

namespace {
// The keychain's calls made so far reach the store before the test looks.
void settled() {
    keychainSettle(std::chrono::seconds(20));
}
}  // namespace

SecretStatus MemorySecretStore::save(const QString& service, const QString& account,
                                     const QByteArray& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A set failure answers before the items are touched, so stored values outlive the failure
    // unchanged.
    if (failure_) return *failure_;
    items_[{service, account}] = value;
    return SecretStatus::Ok;
}

SecretLookup MemorySecretStore::load(const QString& service, const QString& account) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the failure check, so failed loads count too; the key is the account alone,
    // so loads under different services add up.
    ++loads_[account];
    if (failure_) return {*failure_, {}};
    const auto it = items_.find({service, account});
    if (it == items_.end()) return {SecretStatus::NotFound, {}};
    return {SecretStatus::Ok, it->second};
}

SecretStatus MemorySecretStore::remove(const QString& service, const QString& account) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_) return *failure_;
    // The count erase returns tells whether the pair was there: removing a missing item gives
    // NotFound.
    return items_.erase({service, account}) > 0 ? SecretStatus::Ok : SecretStatus::NotFound;
}

size_t MemorySecretStore::loads(const QString& account) const {
    settled();
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = loads_.find(account);
    return it == loads_.end() ? 0 : it->second;
}

void MemorySecretStore::failWith(std::optional<SecretStatus> status) {
    // The calls made so far meet the store as it was when they were made.
    settled();
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = status;
}

std::optional<QByteArray> MemorySecretStore::item(const QString& service,
                                                  const QString& account) const {
    settled();
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = items_.find({service, account});
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

size_t MemorySecretStore::size() const {
    settled();
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
}

HeldSecretStore::~HeldSecretStore() {
    release();
    std::unique_lock lock(mutex_);
    // Releasing first lets blocked calls return; waiting for the count to reach zero keeps them
    // from touching mutex_ and changed_ after these are destroyed.
    changed_.wait(lock, [this] { return waiting_ == 0; });
}

bool HeldSecretStore::passed() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_ || stopped_; });
    --waiting_;
    // Each change to waiting_ is announced, so the destructor's wait sees the count fall to zero.
    changed_.notify_all();
    // Stopping wins over release: a call that wakes after both still gets NoAnswer.
    return !stopped_;
}

SecretStatus HeldSecretStore::save(const QString& service, const QString& account,
                                   const QByteArray& value) {
    if (!passed()) return SecretStatus::NoAnswer;
    return items.save(service, account, value);
}

SecretLookup HeldSecretStore::load(const QString& service, const QString& account) {
    if (!passed()) return {SecretStatus::NoAnswer, {}};
    return items.load(service, account);
}

SecretStatus HeldSecretStore::remove(const QString& service, const QString& account) {
    if (!passed()) return SecretStatus::NoAnswer;
    return items.remove(service, account);
}

void HeldSecretStore::stopWaiting() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
}

void HeldSecretStore::release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
}

int HeldSecretStore::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

bool HeldSecretStore::toldToStop() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

// setSecretStore returns the store it replaces, which the destructor installs again.
ScopedSecretStore::ScopedSecretStore(SecretStore* store) : previous_(setSecretStore(store)) {}

ScopedSecretStore::~ScopedSecretStore() {
    setSecretStore(previous_);
}

}  // namespace pralo::test
