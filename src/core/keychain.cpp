#include "core/keychain.h"

#include <algorithm>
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

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include "core/atomic_file.h"
#include "core/deadline.h"
#include "core/log.h"
#include "core/paths.h"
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
    // `change` names what a save or delete changes ("save 'account'"), for
    // the end of the run to tell when it could not be carried out; a read
    // has none.
    bool post(std::function<void()> job, QString change = {}) {
        std::lock_guard guard(mutex_);
        if (shutDown_) return false;
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                return false;
            }
        }
        jobs_.push_back({std::move(job), std::move(change)});
        wake_.notify_all();
        return true;
    }

    bool settle(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, limit, [this] { return isIdle(); });
    }

    void settleForever() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return isIdle(); });
    }

    // Waits at most `limit` until no save or delete is queued or under way
    // (reads may be). Whether the thread is idle then.
    bool settleChanges(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        idle_.wait_for(lock, limit, [this] {
            return !busyChange_ && std::none_of(jobs_.begin(), jobs_.end(), [](const Job& job) {
                return !job.change.isEmpty();
            });
        });
        return isIdle();
    }

    // Ends the thread once its current job returns; queued jobs are dropped
    // first, then `meanwhile` runs (it tells the store to stop waiting). The
    // changes that were not carried out: those dropped, and the one still
    // under way after `limit` (the thread is then left to end by itself).
    QStringList shutDown(std::chrono::milliseconds limit,
                         const std::function<void()>& meanwhile = {}) {
        std::unique_lock lock(mutex_);
        shutDown_ = true;
        QStringList notDone;
        for (const Job& job : jobs_) {
            if (!job.change.isEmpty()) notDone << job.change;
        }
        dropped_ = std::move(jobs_);
        jobs_.clear();
        wake_.notify_all();
        if (meanwhile) {
            lock.unlock();
            meanwhile();
            lock.lock();
        }
        if (!idle_.wait_for(lock, limit, [this] { return !busy_; })) {
            if (busyChange_) notDone.prepend(*busyChange_ + QStringLiteral(" (under way)"));
            if (thread_.joinable()) thread_.detach();
            return notDone;
        }
        lock.unlock();
        if (thread_.joinable()) thread_.join();
        return notDone;
    }

private:
    struct Job {
        std::function<void()> run;
        QString change;
    };

    bool isIdle() const { return jobs_.empty() && !busy_; }

    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return shutDown_ || !jobs_.empty(); });
            if (shutDown_) break;
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
            if (!job.change.isEmpty()) busyChange_ = job.change;
            lock.unlock();
            job.run();
            lock.lock();
            busy_ = false;
            busyChange_.reset();
            idle_.notify_all();
        }
        busy_ = false;
        idle_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;
    // Jobs dropped at the shut-down; kept so that nothing they hold goes away
    // on the thread that is still busy.
    std::deque<Job> dropped_;
    bool busy_ = false;
    std::optional<QString> busyChange_;
    bool shutDown_ = false;
    std::thread thread_;
};

StoreThread& storeThread() {
    // Never destroyed: its thread may still run while statics go away.
    static auto* thread = new StoreThread();
    return *thread;
}

// The deletes of keychainDeleteForGood that the store has not carried out
// yet, named in a note while there are any, so that a run that ends first
// leaves them to the next start. The note goes to the state folder, which
// outlives a restart of the computer; where that disk is full, to the runtime
// folder, which outlives the run and a crash but not the session, until the
// state folder has room again. Any thread.
class UnfinishedDeletes {
public:
    // Where the note of the deletes under way is.
    enum class Noted { Nothing, Disk, Runtime, Nowhere };

    static UnfinishedDeletes& shared() {
        // Never destroyed: the store's thread may still use it at the end.
        static auto* deletes = new UnfinishedDeletes();
        return *deletes;
    }

    // Before their deletes are queued: the note names them.
    void add(const QStringList& accounts) {
        std::lock_guard guard(mutex_);
        for (const QString& account : accounts) {
            if (!accounts_.contains(account)) accounts_ << account;
        }
        write();
    }
    // Its delete went through, or a save gave it a new value.
    void done(const QString& account) {
        std::lock_guard guard(mutex_);
        if (accounts_.removeAll(account) > 0) write();
    }
    bool contains(const QString& account) const {
        std::lock_guard guard(mutex_);
        return accounts_.contains(account);
    }
    QStringList accounts() const {
        std::lock_guard guard(mutex_);
        return accounts_;
    }
    Noted noted() const {
        std::lock_guard guard(mutex_);
        return noted_;
    }
    // Why the state folder could not take the note, the last time it could not.
    WriteFailure failure() const {
        std::lock_guard guard(mutex_);
        return failure_;
    }
    // A note that is not on the disk goes there when it has room now.
    void noteAgain() {
        std::lock_guard guard(mutex_);
        if (!accounts_.isEmpty() && noted_ != Noted::Disk) write();
    }
    // What the notes of an earlier run name (those are unfinished from now
    // on); they go to the disk when it has room.
    QStringList load() {
        QStringList found = readNote(diskPath());
        for (const QString& account : readNote(runtimePath(false))) {
            if (!found.contains(account)) found << account;
        }
        if (found.isEmpty()) return {};
        std::lock_guard guard(mutex_);
        for (const QString& account : std::as_const(found)) {
            if (!accounts_.contains(account)) accounts_ << account;
        }
        write();
        return found;
    }

private:
    static constexpr qint64 kNoteLimit = 4096;

    static QString diskPath() { return Paths::logDir() + QStringLiteral("/keyring-deletes"); }
    // The note in the runtime folder; empty, with `why` when given, when that
    // cannot be used. Its private folder is made only to be written in.
    static QString runtimePath(bool toWrite, QString* why = nullptr) {
        const QString name = QStringLiteral("tandril-keyring");
        QString folder;
        if (toWrite) {
            folder = Paths::privateRuntimeFolder(name, why);
        } else {
            QString told;
            const QString runtime = Paths::runtimeDir(&told);
            // Never through a link in the folder's place.
            if (!runtime.isEmpty() &&
                Paths::ownEntry(runtime + QLatin1Char('/') + name, Paths::EntryKind::Folder).own())
                folder = runtime + QLatin1Char('/') + name;
        }
        if (folder.isEmpty()) return {};
        // State folders of the same account share the runtime folder.
        return folder + QStringLiteral("/deletes-") + Paths::runtimeKey(diskPath());
    }
    // Removes the note at `path`, never what a link there leads to.
    static void removeNote(const QString& path) {
        if (!path.isEmpty() && Paths::ownEntry(path, Paths::EntryKind::File).present())
            QFile::remove(path);
    }

    static QStringList readNote(const QString& path) {
        if (path.isEmpty()) return {};
        const std::optional<QByteArray> note =
            readFileLimited(path, kNoteLimit, DataFileReader::Owner::ThisUser);
        if (!note) return {};
        QStringList found;
        for (const QByteArray& line : note->split('\n')) {
            const QString account = QString::fromUtf8(line);
            if (isAccountName(account) && !found.contains(account)) found << account;
        }
        return found;
    }

    // Account names are the program's own: letters, digits and underscores.
    static bool isAccountName(const QString& text) {
        if (text.isEmpty() || text.size() > 64) return false;
        return std::all_of(text.begin(), text.end(), [](QChar c) {
            return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                   (c >= u'0' && c <= u'9') || c == u'_';
        });
    }

    // A note that could not be brought up to date must not name an account
    // whose delete is over (a new sign-in may have given it a value since):
    // it goes then. Under mutex_.
    void dropStale(const QString& path) const {
        const QStringList named = readNote(path);
        if (std::any_of(named.begin(), named.end(),
                        [this](const QString& account) { return !accounts_.contains(account); }))
            removeNote(path);
    }

    // Under mutex_.
    void write() {
        const QString disk = diskPath();
        if (accounts_.isEmpty()) {
            removeNote(disk);
            removeNote(runtimePath(false));
            noted_ = Noted::Nothing;
            return;
        }
        const QByteArray content = accounts_.join(u'\n').toUtf8() + '\n';
        QString error;
        int errorNumber = 0;
        const bool folder = Paths::ensureLogDir();
        if (folder && writeFileAtomically(disk, content, 0600, &error, &errorNumber)) {
            removeNote(runtimePath(false));
            if (noted_ == Noted::Runtime || noted_ == Noted::Nowhere) {
                log(QStringLiteral("[Pralo] The keyring deletes under way are noted in %1 now")
                        .arg(disk));
            }
            noted_ = Noted::Disk;
            return;
        }
        if (!folder) error = QStringLiteral("no state folder");
        failure_ = WriteFailure{errorNumber, error, Paths::logDir()};
        dropStale(disk);
        QString runtimeError;
        const QString runtime = runtimePath(true, &runtimeError);
        if (!runtime.isEmpty() && writeFileAtomically(runtime, content, 0600, &runtimeError)) {
            if (noted_ != Noted::Runtime) {
                log(QStringLiteral("[Pralo] ERROR: Could not note the keyring deletes under way in "
                                   "%1 (%2); noted in %3 until the session ends")
                        .arg(disk, error, runtime));
            }
            noted_ = Noted::Runtime;
            return;
        }
        dropStale(runtimePath(false));
        if (noted_ != Noted::Nowhere) {
            log(QStringLiteral("[Pralo] ERROR: Could not note the keyring deletes under way: %1 "
                               "(%2), nor in the runtime folder (%3)")
                    .arg(disk, error, runtimeError));
        }
        noted_ = Noted::Nowhere;
    }

    mutable std::mutex mutex_;
    QStringList accounts_;
    Noted noted_ = Noted::Nothing;
    WriteFailure failure_;
};

// What the store holds for `account`, on the store's thread. A delete the
// store has not carried out yet still counts.
SecretLookup loadAccount(SecretStore* store, const QString& account) {
    if (UnfinishedDeletes::shared().contains(account)) return {SecretStatus::NotFound, {}};
    return store->load(kService, account);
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
        storeThread().post([store, account, finish] { finish(loadAccount(store, account)); });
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

QString changeName(const char* kind, const QString& account) {
    return QStringLiteral("%1 '%2'").arg(QLatin1String(kind), account);
}

bool queueDelete(SecretStore* store, const QString& account, bool again = false);

// How long a delete for good that the store refused waits before it goes
// again: longer each time, so that a keyring that asks to be unlocked is not
// asked every few seconds. Main thread.
std::map<QString, std::chrono::milliseconds>& retryDelays() {
    static std::map<QString, std::chrono::milliseconds> delays;
    return delays;
}

// A delete for good that the store did not carry out goes again, for as long
// as the run lasts and its account waits for it (a later save gives it a
// value that stays). Main thread.
void deleteAgainLater(const QString& account, quint64 generation) {
    constexpr std::chrono::milliseconds kFirst{5000};
    constexpr std::chrono::milliseconds kLongest{300000};
    auto& delay = retryDelays()[account];
    delay = delay.count() == 0 ? kFirst : std::min(delay * 2, kLongest);
    TimeService::shared().singleShot(delay, [account, generation] {
        SecretStore* store = currentStore.load();
        if (generation != storeGeneration.load() || !store) return;
        UnfinishedDeletes& unfinished = UnfinishedDeletes::shared();
        if (!unfinished.contains(account)) {
            retryDelays().erase(account);
            return;
        }
        // The state folder may have room for the note by now.
        unfinished.noteAgain();
        log(QStringLiteral("[Pralo] Asking the keyring again to delete '%1'").arg(account));
        queueDelete(store, account, true);
    });
}

// Queues the delete of `account`; false when the keychain has shut down. A
// delete that goes `again` is carried out only while its account still
// waits for it.
bool queueDelete(SecretStore* store, const QString& account, bool again) {
    const quint64 generation = storeGeneration.load();
    return storeThread().post(
        [store, account, generation, again] {
            UnfinishedDeletes& unfinished = UnfinishedDeletes::shared();
            if (again && !unfinished.contains(account)) return;
            const SecretStatus status = store->remove(kService, account);
            if (status == SecretStatus::Ok || status == SecretStatus::NotFound) {
                unfinished.done(account);
                return;
            }
            log(QStringLiteral("[Pralo] ERROR: Keychain delete failed for '%1': %2")
                    .arg(account)
                    .arg(static_cast<int>(status)));
            // A delete for good reads as done meanwhile: nothing to correct.
            const bool forGood = unfinished.contains(account);
            onMainThread([account, generation, forGood] {
                if (forGood) {
                    deleteAgainLater(account, generation);
                } else {
                    tellWhatIsStored(account, generation);
                }
            });
        },
        changeName("delete", account));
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

void keychainSave(const QString& account, const QString& value, const QString& savedLine) {
    forgetJoinable(account);
    const auto bytes = strictUtf8(value);
    SecretStore* store = currentStore.load();
    if (!bytes || !store) {
        logSaveFailure(account, bytes ? SecretStatus::Unavailable : SecretStatus::InvalidInput);
        return;
    }
    KeychainChanges::shared();
    const quint64 generation = storeGeneration.load();
    const bool queued = storeThread().post(
        [store, account, value = *bytes, generation, savedLine] {
            const SecretStatus status = store->save(kService, account, value);
            if (status == SecretStatus::Ok) {
                // The new value is what a read gives, not a delete before it.
                UnfinishedDeletes::shared().done(account);
                if (!savedLine.isEmpty()) log(savedLine);
                return;
            }
            logSaveFailure(account, status);
            onMainThread([account, generation] { tellWhatIsStored(account, generation); });
        },
        changeName("save", account));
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
    // A new delete is asked again from the shortest wait on.
    retryDelays().erase(account);
    SecretStore* store = currentStore.load();
    if (!store) return;
    KeychainChanges::shared();
    if (!queueDelete(store, account)) return;
    known()[account] = std::nullopt;
    emit KeychainChanges::shared().changed(account, std::nullopt);
}

void keychainDeleteForGood(const QStringList& accounts,
                           std::function<void(const WriteFailure&)> unsure) {
    UnfinishedDeletes& unfinished = UnfinishedDeletes::shared();
    // Noted before the first delete goes to the store.
    unfinished.add(accounts);
    for (const QString& account : accounts) keychainDelete(account);
    if (!unsure || unfinished.noted() != UnfinishedDeletes::Noted::Nowhere) return;
    // Nothing holds the deletes but this run: the keyring has a moment to
    // confirm them before the caller hears that a restart may undo them.
    TimeService::shared().singleShot(kKeychainAnswerLimit, [accounts, unsure = std::move(unsure)] {
        const UnfinishedDeletes& deletes = UnfinishedDeletes::shared();
        const bool left = std::any_of(accounts.begin(), accounts.end(),
                                      [&](const QString& a) { return deletes.contains(a); });
        if (!left || deletes.noted() != UnfinishedDeletes::Noted::Nowhere) return;
        log(
            QStringLiteral("[Pralo] ERROR: The keyring has not confirmed the deletes and they "
                           "could be noted nowhere: a start after this run may find them"));
        unsure(deletes.failure());
    });
}

int keychainFinishInterruptedDeletes() {
    const QStringList accounts = UnfinishedDeletes::shared().load();
    if (accounts.isEmpty()) return 0;
    log(QStringLiteral("[Pralo] Carrying out the keyring deletes an earlier run left: %1")
            .arg(accounts.join(QStringLiteral(", "))));
    for (const QString& account : accounts) keychainDelete(account);
    return static_cast<int>(accounts.size());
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
        [store, account, promise] { promise->set_value(loadAccount(store, account)); });
    if (!queued) return std::nullopt;
    return readOf(answered.get()).value;
}

bool keychainSettle(std::chrono::milliseconds limit) {
    return storeThread().settle(limit);
}

void keychainShutDown(std::chrono::milliseconds grace) {
    // A store told to stop waiting answers at once; this is the moment it gets.
    constexpr std::chrono::milliseconds kStopMoment{200};
    StoreThread& thread = storeThread();
    QStringList notDone;
    if (thread.settleChanges(grace)) {
        notDone = thread.shutDown(std::chrono::milliseconds(0));
    } else {
        // A call still waits for the store: nothing more goes to it, it is
        // told to stop waiting, and the thread gets a moment to see that.
        notDone = thread.shutDown(kStopMoment, [] {
            if (SecretStore* store = currentStore.load()) store->stopWaiting();
        });
    }
    if (!notDone.isEmpty()) {
        log(QStringLiteral("[Pralo] ERROR: The keyring did not answer in time; not carried out "
                           "before Tandril ended: %1")
                .arg(notDone.join(QStringLiteral(", "))));
    }
    UnfinishedDeletes& unfinished = UnfinishedDeletes::shared();
    const QStringList left = unfinished.accounts();
    if (left.isEmpty()) return;
    // The last chance for the note to reach the disk.
    unfinished.noteAgain();
    const QString named = left.join(QStringLiteral(", "));
    switch (unfinished.noted()) {
        case UnfinishedDeletes::Noted::Runtime:
            log(QStringLiteral("[Pralo] The next start carries out the keyring deletes left, "
                               "noted in the runtime folder until the session ends: %1")
                    .arg(named));
            break;
        case UnfinishedDeletes::Noted::Nowhere:
            log(QStringLiteral("[Pralo] ERROR: The keyring deletes left could not be noted for "
                               "the next start: %1")
                    .arg(named));
            break;
        default:
            log(QStringLiteral("[Pralo] The next start carries out the keyring deletes left: %1")
                    .arg(named));
            break;
    }
}

}  // namespace pralo
