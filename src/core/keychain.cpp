#include "core/keychain.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <QStringDecoder>
#include <QStringEncoder>

#include "core/deadline.h"
#include "core/log.h"
#include "core/time_service.h"
#include "platform/secret_store.h"

namespace pralo {

namespace {

const QString kService = QStringLiteral("com.pralo.voicetotext");

std::atomic<SecretStore*> currentStore{nullptr};
// Counts the stores set: what a store refused is told only while it is still
// the one in use (a replacement tells of everything at once).
std::atomic<quint64> storeGeneration{0};

// The thread the store's calls run on, one after another. Started by the
// first call; ended by keychainShutDown, else by the program's end.
class StoreThread {
public:
    // Queues `job`; false when the thread has been shut down (nothing runs).
    bool post(std::function<void()> job) {
        std::lock_guard guard(mutex_);
        if (shutDown_) return false;
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                return false;
            }
        }
        jobs_.push_back(std::move(job));
        wake_.notify_all();
        return true;
    }

    bool settle(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, limit, [this] { return jobs_.empty() && !busy_; });
    }

    void settleForever() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
    }

    // Ends the thread once its current job returns; queued jobs are dropped.
    // False when a job is still running after `limit` (the thread is then
    // left to end by itself).
    bool shutDown(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        shutDown_ = true;
        dropped_ = std::move(jobs_);
        jobs_.clear();
        wake_.notify_all();
        if (!idle_.wait_for(lock, limit, [this] { return !busy_; })) {
            if (thread_.joinable()) thread_.detach();
            return false;
        }
        lock.unlock();
        if (thread_.joinable()) thread_.join();
        return true;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return shutDown_ || !jobs_.empty(); });
            if (shutDown_) break;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
            lock.unlock();
            job();
            lock.lock();
            busy_ = false;
            idle_.notify_all();
        }
        busy_ = false;
        idle_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    // Jobs dropped at the shut-down; kept so that nothing they hold goes away
    // on the thread that is still busy.
    std::deque<std::function<void()>> dropped_;
    bool busy_ = false;
    bool shutDown_ = false;
    std::thread thread_;
};

StoreThread& storeThread() {
    // Never destroyed: its thread may still run while statics go away.
    static auto* thread = new StoreThread();
    return *thread;
}

// One read of the store and everybody waiting for its answer.
struct PendingRead {
    SecretStore* store = nullptr;
    // Started ahead by keychainPrefetch: kept for the first read that comes,
    // however late, unless a change comes first.
    bool prefetched = false;
    std::mutex mutex;
    std::optional<SecretLookup> answer;                             // guarded by mutex
    std::vector<std::function<void(const SecretLookup&)>> waiters;  // guarded by mutex
};

// Reads that a later read of the same account joins, until a change of the
// account is queued or the read has answered (a prefetched one: until the
// first read has joined it).
std::mutex joinableMutex;
std::map<QString, std::shared_ptr<PendingRead>>& joinable() {
    static std::map<QString, std::shared_ptr<PendingRead>> reads;
    return reads;
}

void forgetJoinable(const QString& account) {
    std::lock_guard guard(joinableMutex);
    joinable().erase(account);
}

// The values the program's own changes gave, by account (main thread).
std::map<QString, std::optional<QString>>& known() {
    static std::map<QString, std::optional<QString>> values;
    return values;
}

// Runs `work` on the main thread, from its event loop.
void onMainThread(std::function<void()> work) {
    QMetaObject::invokeMethod(&KeychainChanges::shared(), std::move(work), Qt::QueuedConnection);
}

void answer(const std::shared_ptr<PendingRead>& read, const SecretLookup& found) {
    {
        std::lock_guard guard(read->mutex);
        read->answer = found;
    }
    onMainThread([read] {
        std::vector<std::function<void(const SecretLookup&)>> waiters;
        SecretLookup found;
        {
            std::lock_guard guard(read->mutex);
            waiters.swap(read->waiters);
            found = *read->answer;
        }
        for (const auto& waiter : waiters) waiter(found);
    });
}

// A read of `account` (joining one that is on its way); `then` gets its
// answer on the main thread, at once when it is already there.
void whenRead(const QString& account, std::function<void(const SecretLookup&)> then,
              bool prefetch = false) {
    SecretStore* store = currentStore.load();
    std::shared_ptr<PendingRead> read;
    bool fresh = false;
    {
        std::lock_guard guard(joinableMutex);
        auto found = joinable().find(account);
        if (found != joinable().end() && found->second->store == store) {
            read = found->second;
            if (read->prefetched && !prefetch) joinable().erase(found);
        } else {
            read = std::make_shared<PendingRead>();
            read->store = store;
            read->prefetched = prefetch;
            joinable()[account] = read;
            fresh = true;
        }
    }
    if (then) {
        std::unique_lock lock(read->mutex);
        if (read->answer) {
            const SecretLookup found = *read->answer;
            lock.unlock();
            then(found);
        } else {
            read->waiters.push_back(std::move(then));
        }
    }
    if (!fresh) return;
    // Created here, on the main thread, before the store's thread posts to it.
    KeychainChanges::shared();
    const auto finish = [account, read](const SecretLookup& found) {
        {
            std::lock_guard guard(joinableMutex);
            auto entry = joinable().find(account);
            if (entry != joinable().end() && entry->second == read && !read->prefetched) {
                joinable().erase(entry);
            }
        }
        answer(read, found);
    };
    if (!store) {
        finish(SecretLookup{SecretStatus::Unavailable, {}});
        return;
    }
    const bool queued =
        storeThread().post([store, account, finish] { finish(store->load(kService, account)); });
    if (!queued) finish(SecretLookup{SecretStatus::NoAnswer, {}});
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

KeychainRead readOf(const SecretLookup& found) {
    KeychainRead read;
    read.answered = found.status != SecretStatus::NoAnswer;
    // An empty item means "not set", like a missing one.
    if (found.status == SecretStatus::Ok && !found.value.isEmpty()) {
        read.value = strictString(found.value);
    }
    return read;
}

// After a change the store did not carry out, the account's listeners learn
// what it holds after all, while that store is still the one in use.
void tellWhatIsStored(const QString& account, quint64 generation) {
    if (generation != storeGeneration.load()) return;
    whenRead(account, [account, generation](const SecretLookup& found) {
        if (generation != storeGeneration.load()) return;
        const KeychainRead read = readOf(found);
        if (!read.answered) return;
        known()[account] = read.value;
        emit KeychainChanges::shared().changed(account, read.value);
    });
}

void logSaveFailure(const QString& account, SecretStatus status) {
    log(QStringLiteral("[Pralo] ERROR: Keychain save failed for '%1': %2")
            .arg(account)
            .arg(static_cast<int>(status)));
}

}  // namespace

KeychainChanges& KeychainChanges::shared() {
    // Never destroyed: a store may still be replaced while statics go away.
    static auto* changes = new KeychainChanges();
    return *changes;
}

SecretStore* setSecretStore(SecretStore* store) {
    SecretStore* previous = currentStore.exchange(store);
    ++storeGeneration;
    {
        std::lock_guard guard(joinableMutex);
        joinable().clear();
    }
    known().clear();
    // Calls queued for the previous store still use it.
    storeThread().settleForever();
    if (previous != store) emit KeychainChanges::shared().storeReplaced();
    return previous;
}

std::optional<std::optional<QString>> keychainKnownValue(const QString& account) {
    const auto found = known().find(account);
    if (found == known().end()) return std::nullopt;
    return found->second;
}

void keychainPrefetch(const QString& account) {
    whenRead(account, {}, true);
}

void keychainSave(const QString& account, const QString& value) {
    forgetJoinable(account);
    const auto bytes = strictUtf8(value);
    SecretStore* store = currentStore.load();
    if (!bytes || !store) {
        logSaveFailure(account, bytes ? SecretStatus::Unavailable : SecretStatus::InvalidInput);
        return;
    }
    KeychainChanges::shared();
    const quint64 generation = storeGeneration.load();
    const bool queued = storeThread().post([store, account, value = *bytes, generation] {
        const SecretStatus status = store->save(kService, account, value);
        if (status == SecretStatus::Ok) return;
        logSaveFailure(account, status);
        onMainThread([account, generation] { tellWhatIsStored(account, generation); });
    });
    if (!queued) {
        logSaveFailure(account, SecretStatus::NoAnswer);
        return;
    }
    // An empty item reads as none.
    const std::optional<QString> now =
        value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    known()[account] = now;
    emit KeychainChanges::shared().changed(account, now);
}

void keychainDelete(const QString& account) {
    forgetJoinable(account);
    SecretStore* store = currentStore.load();
    if (!store) return;
    KeychainChanges::shared();
    const quint64 generation = storeGeneration.load();
    const bool queued = storeThread().post([store, account, generation] {
        const SecretStatus status = store->remove(kService, account);
        if (status == SecretStatus::Ok || status == SecretStatus::NotFound) return;
        onMainThread([account, generation] { tellWhatIsStored(account, generation); });
    });
    if (!queued) return;
    known()[account] = std::nullopt;
    emit KeychainChanges::shared().changed(account, std::nullopt);
}

QCoro::Task<KeychainRead> keychainRead(QString account) {
    auto arrival = std::make_shared<Arrival<SecretLookup>>();
    whenRead(account, [arrival](const SecretLookup& found) { arrival->deliver(found); });
    const SecretLookup found = co_await *arrival;
    co_return readOf(found);
}

QCoro::Task<KeychainRead> keychainReadWithinLimit(QString account) {
    auto arrival = std::make_shared<Arrival<std::optional<KeychainRead>>>();
    TimeService* service = &TimeService::shared();
    const TimeService::TimerId limit =
        service->singleShot(kKeychainAnswerLimit, [arrival] { arrival->deliver(std::nullopt); });
    whenRead(account, [arrival, service, limit](const SecretLookup& found) {
        // The timer goes with the answer, unless the time service that holds
        // it has been replaced meanwhile.
        if (&TimeService::shared() == service) service->cancel(limit);
        arrival->deliver(readOf(found));
    });
    const std::optional<KeychainRead> read = co_await *arrival;
    if (!read || !read->answered) {
        log(QStringLiteral("[Pralo] The keyring has not answered; going on without '%1'")
                .arg(account));
        co_return KeychainRead{};
    }
    co_return *read;
}

QCoro::Task<std::optional<QString>> keychainLoad(QString account) {
    const KeychainRead read = co_await keychainReadWithinLimit(account);
    co_return read.value;
}

std::optional<QString> keychainLoadBlocking(const QString& account) {
    SecretStore* store = currentStore.load();
    if (!store) return std::nullopt;
    auto promise = std::make_shared<std::promise<SecretLookup>>();
    std::future<SecretLookup> answered = promise->get_future();
    const bool queued = storeThread().post(
        [store, account, promise] { promise->set_value(store->load(kService, account)); });
    if (!queued) return std::nullopt;
    return readOf(answered.get()).value;
}

bool keychainSettle(std::chrono::milliseconds limit) {
    return storeThread().settle(limit);
}

void keychainShutDown(std::chrono::milliseconds grace) {
    StoreThread& thread = storeThread();
    if (thread.settle(grace)) {
        thread.shutDown(std::chrono::milliseconds(0));
        return;
    }
    // A call still waits for the store: it is told to stop waiting, and the
    // thread gets a moment to see that.
    if (SecretStore* store = currentStore.load()) store->stopWaiting();
    thread.shutDown(grace);
}

}  // namespace pralo
