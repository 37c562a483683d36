#include "core/keychain.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <QStringDecoder>
#include <QStringEncoder>

#include "core/log.h"
#include "platform/secret_store.h"

namespace pralo {

namespace {

const QString kService = QStringLiteral("com.pralo.voicetotext");

std::atomic<SecretStore*> currentStore{nullptr};

// Answers read ahead by keychainPrefetch, by account, each from the store it
// was read from. Taken out by the first load; dropped by any change.
struct Prefetched {
    SecretStore* store;
    std::shared_future<SecretLookup> lookup;
};
std::mutex prefetchMutex;
std::map<QString, Prefetched>& prefetched() {
    static std::map<QString, Prefetched> answers;
    return answers;
}

// Reads still running; the program does not end under them (a store's client
// library may be torn down by the exit).
class ReadsInFlight {
public:
    ~ReadsInFlight() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return count_ == 0; });
    }
    void begin() {
        std::lock_guard guard(mutex_);
        ++count_;
    }
    void end() {
        std::lock_guard guard(mutex_);
        --count_;
        done_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    int count_ = 0;
};

ReadsInFlight& readsInFlight() {
    static ReadsInFlight reads;
    return reads;
}

void dropPrefetched(const QString& account) {
    std::lock_guard guard(prefetchMutex);
    prefetched().erase(account);
}

std::optional<std::shared_future<SecretLookup>> takePrefetched(const QString& account,
                                                               SecretStore* store) {
    std::lock_guard guard(prefetchMutex);
    auto found = prefetched().find(account);
    if (found == prefetched().end()) return std::nullopt;
    Prefetched answer = std::move(found->second);
    prefetched().erase(found);
    if (answer.store != store) return std::nullopt;
    return answer.lookup;
}

// UTF-8 without replacement characters: a string with a lone surrogate cannot
// be stored faithfully and is refused instead of being silently altered.
std::optional<QByteArray> strictUtf8(const QString& text) {
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError()) return std::nullopt;
    return bytes;
}

std::optional<QString> strictString(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

}  // namespace

KeychainChanges& KeychainChanges::shared() {
    // Never destroyed: a store may still be replaced while statics go away.
    static auto* changes = new KeychainChanges();
    return *changes;
}

SecretStore* setSecretStore(SecretStore* store) {
    SecretStore* previous = currentStore.exchange(store);
    if (previous != store) emit KeychainChanges::shared().storeReplaced();
    return previous;
}

void keychainPrefetch(const QString& account) {
    SecretStore* store = currentStore.load();
    if (!store) return;
    auto answer = std::make_shared<std::promise<SecretLookup>>();
    {
        std::lock_guard guard(prefetchMutex);
        prefetched()[account] = Prefetched{store, answer->get_future().share()};
    }
    // A detached thread: dropping an answer that is still on its way must not
    // wait for it.
    ReadsInFlight& reads = readsInFlight();
    reads.begin();
    try {
        std::thread([store, account, answer, &reads] {
            answer->set_value(store->load(kService, account));
            reads.end();
        }).detach();
    } catch (const std::system_error&) {
        answer->set_value(store->load(kService, account));
        reads.end();
    }
}

void keychainSave(const QString& account, const QString& value) {
    SecretStatus status = SecretStatus::Unavailable;
    dropPrefetched(account);
    if (const auto bytes = strictUtf8(value); !bytes) {
        status = SecretStatus::InvalidInput;
    } else if (SecretStore* store = currentStore.load()) {
        status = store->save(kService, account, *bytes);
    }
    if (status != SecretStatus::Ok) {
        log(QStringLiteral("[Pralo] ERROR: Keychain save failed for '%1': %2")
                .arg(account)
                .arg(static_cast<int>(status)));
        return;
    }
    // An empty item reads as none.
    emit KeychainChanges::shared().changed(
        account, value.isEmpty() ? std::nullopt : std::optional<QString>(value));
}

std::optional<QString> keychainLoad(const QString& account) {
    SecretStore* store = currentStore.load();
    if (!store) return std::nullopt;
    const auto early = takePrefetched(account, store);
    const SecretLookup found = early ? early->get() : store->load(kService, account);
    // An empty item means "not set", like a missing one.
    if (found.status != SecretStatus::Ok || found.value.isEmpty()) return std::nullopt;
    return strictString(found.value);
}

void keychainDelete(const QString& account) {
    dropPrefetched(account);
    SecretStore* store = currentStore.load();
    if (!store) return;
    const SecretStatus status = store->remove(kService, account);
    if (status == SecretStatus::Ok || status == SecretStatus::NotFound) {
        emit KeychainChanges::shared().changed(account, std::nullopt);
    }
}

}  // namespace pralo
