#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <type_traits>
#include <utility>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "core/data_folder.h"
#include "core/paths.h"
#include "platform/linux/instance_door.h"

namespace pralo {

using namespace instance;

namespace {

using std::chrono::milliseconds;

// An answer is one line with a short text.
constexpr qsizetype kMaxAnswer = 1024;
// How often a launch looks again for a door that is not there (yet).
constexpr milliseconds kLaunchRetryPause{20};
// The lock file holds one line: where the door is.
constexpr size_t kMaxRecord = 4096;

// Each request and the line that asks for it: a request is one row here.
struct RequestLine {
    SingleInstanceLock::Request request;
    const char* line;
};
constexpr RequestLine kRequestLines[] = {
    {SingleInstanceLock::Request::Show, SingleInstanceLock::kShowRequest},
    {SingleInstanceLock::Request::ToggleDictation, SingleInstanceLock::kToggleDictationRequest},
    {SingleInstanceLock::Request::ToggleCommand, SingleInstanceLock::kToggleCommandRequest},
};

// The parts of a launch's token, each with the word its line begins with.
template <typename Token>
auto tokenParts(Token& token) {
    using Part = std::conditional_t<std::is_const_v<Token>, const QByteArray&, QByteArray&>;
    return std::array<std::pair<QByteArray, Part>, 2>{
        {{QByteArrayLiteral("startup-id"), token.startupId},
         {QByteArrayLiteral("activation-token"), token.activationToken}}};
}

// What the state folder holds, as a refusal names it.
const QString kStateKept = QStringLiteral("its log and the lock that lets only one copy run");

// Runs the event loop until `done` or the time is up.
bool waitUntil(const std::function<bool()>& done, milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        const qint64 left = limit.count() - clock.elapsed();
        if (left <= 0) return false;
        QEventLoop loop;
        QTimer::singleShot(std::min<qint64>(left, 20), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

std::optional<CommandAnswer> parseAnswer(const QByteArray& line) {
    if (!line.endsWith('\n')) return std::nullopt;
    const QByteArray text = line.chopped(1);
    if (text == "done") return CommandAnswer{};
    for (const bool done : {true, false}) {
        const QByteArray word = done ? "done: " : "ignored: ";
        if (text.startsWith(word))
            return CommandAnswer{done, QString::fromUtf8(text.mid(word.size()))};
    }
    return std::nullopt;
}

// The user's own regular file at `path`, opened without following a link and
// without waiting; -1 otherwise, with `missing` telling whether there was
// nothing there and `reason` what else was wrong.
int openOwnFile(const QByteArray& path, int flags, bool* missing, QString* reason) {
    *missing = false;
    const int fd = ::open(path.constData(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        const int error = errno;
        *missing = error == ENOENT;
        *reason = error == ELOOP    ? QStringLiteral("it is a symbolic link")
                  : error == EISDIR ? QStringLiteral("it is not a regular file")
                                    : errorText(error);
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *reason = QStringLiteral("it is not a regular file");
    } else if (status.st_uid != ::geteuid()) {
        *reason = QStringLiteral("it belongs to another account");
    } else {
        if ((status.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
        return fd;
    }
    ::close(fd);
    return -1;
}

// The door a lock file's line names: only a whole line counts (the holder
// may be writing it right now), and only a door of the lock's own name (a
// line changed to lead elsewhere leads nowhere).
QString doorInRecord(int fd, const QString& lockPath) {
    char buffer[kMaxRecord];
    const ssize_t size = ::pread(fd, buffer, sizeof(buffer), 0);
    if (size <= 0) return {};
    const QByteArray record(buffer, size);
    const qsizetype end = record.indexOf('\n');
    if (end <= 0 || !record.startsWith('/')) return {};
    const QString door = QFile::decodeName(record.left(end));
    if (QFileInfo(door).fileName() != SingleInstanceLock::doorName(lockPath)) return {};
    return door;
}

// Where the lock file at `lockPath` says the door is.
QString doorRecordedAt(const QString& lockPath) {
    bool missing = false;
    QString reason;
    const int fd = openOwnFile(QFile::encodeName(lockPath), O_RDONLY, &missing, &reason);
    if (fd < 0) return {};
    const QString door = doorInRecord(fd, lockPath);
    ::close(fd);
    return door;
}

}  // namespace

SingleInstanceLock::SingleInstanceLock(QString path) : path_(std::move(path)) {}

SingleInstanceLock::~SingleInstanceLock() {
    door_.reset();
    release();  // closing releases the lock
}

QString SingleInstanceLock::defaultLockPath() {
    return Paths::logDir() + QStringLiteral("/tandril.lock");
}

QString SingleInstanceLock::doorName(const QString& lockPath) {
    const QByteArray digest = QCryptographicHash::hash(
        QFile::encodeName(QFileInfo(lockPath).absoluteFilePath()), QCryptographicHash::Sha256);
    return QStringLiteral("tandril-") + QString::fromLatin1(digest.left(6).toHex()) +
           QStringLiteral(".sock");
}

QByteArray SingleInstanceLock::requestLine(Request request) {
    for (const RequestLine& known : kRequestLines) {
        if (known.request == request) return known.line;
    }
    return {};
}

QByteArray SingleInstanceLock::requestBytes(Request request, const LaunchToken& token) {
    QByteArray bytes = requestLine(request);
    for (const auto& [word, value] : tokenParts(token)) {
        if (LaunchToken::isWellFormed(value)) bytes += word + ' ' + value + '\n';
    }
    return bytes;
}

std::optional<SingleInstanceLock::Knock> SingleInstanceLock::requestOf(const QByteArray& lines) {
    if (!lines.endsWith('\n') || lines.size() > kMaxRequest) return std::nullopt;
    const QList<QByteArray> split = lines.chopped(1).split('\n');
    std::optional<Request> request;
    for (const RequestLine& known : kRequestLines) {
        if (split.first() + '\n' == known.line) request = known.request;
    }
    if (!request) return std::nullopt;
    Knock knock{*request, {}};
    for (qsizetype i = 1; i < split.size(); ++i) {
        const QByteArray& line = split.at(i);
        const qsizetype blank = line.indexOf(' ');
        if (blank <= 0) return std::nullopt;
        const QByteArray word = line.left(blank);
        const QByteArray value = line.mid(blank + 1);
        bool placed = false;
        for (const auto& [known, part] : tokenParts(knock.token)) {
            if (word != known) continue;
            // Each part once, and only one a launcher could have made.
            if (!part.isEmpty() || !LaunchToken::isWellFormed(value)) return std::nullopt;
            part = value;
            placed = true;
        }
        if (!placed) return std::nullopt;
    }
    return knock;
}

QByteArray SingleInstanceLock::answerLine(const CommandAnswer& answer) {
    QByteArray line = answer.done ? "done" : "ignored";
    if (!answer.text.isEmpty()) {
        // One line, whatever the text holds.
        QString text = answer.text;
        for (QChar& c : text) {
            if (c == u'\n' || c == u'\r') c = u' ';
        }
        line += ": " + text.toUtf8().left(kMaxAnswer - 16);
    }
    return line + '\n';
}

QString SingleInstanceLock::doorPath() const {
    return door_ ? door_->door() : QString();
}

bool SingleInstanceLock::openLockFiles(bool create, int* folder, int* file) {
    *folder = -1;
    *file = -1;
    failure_.clear();
    folderRefusal_.reset();
    const QString folderPath = QFileInfo(path_).absolutePath();
    const QString cannot =
        QStringLiteral("Cannot open the instance lock ") + path_ + QStringLiteral(": ");
    // The folder may be reached through a link (a state folder kept
    // elsewhere); what it is decides, and the way to it.
    Paths::FolderCheck check;
    if (create) {
        *folder = Paths::openOwnFolder(folderPath, &check);
    } else {
        check = Paths::checkFolder(folderPath, ::geteuid());
        if (check.state == Paths::FolderState::Missing) return false;  // nobody runs
        if (check.state == Paths::FolderState::Private ||
            check.state == Paths::FolderState::Tightened) {
            *folder = ::open(QFile::encodeName(folderPath).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
        }
    }
    if (*folder < 0) {
        switch (check.state) {
            case Paths::FolderState::Private:
            case Paths::FolderState::Tightened:
                failure_ = cannot + folderPath + QStringLiteral(": ") + errorText(errno);
                break;
            case Paths::FolderState::Missing:
                failure_ = cannot + folderPath + QStringLiteral(" cannot be made");
                break;
            case Paths::FolderState::StillOpen:
                failure_ = cannot + folderPath +
                           QStringLiteral(" is open to others and cannot be made private");
                break;
            default:
                folderRefusal_ = folderRefusal(folderPath, check, kStateKept);
                failure_ = cannot + folderRefusal_->message.chopped(1);
                break;
        }
        return false;
    }
    bool missing = false;
    QString reason;
    *file =
        openOwnFile(QFile::encodeName(path_), O_RDWR | (create ? O_CREAT : 0), &missing, &reason);
    if (*file < 0 && !(missing && !create)) {
        failure_ = cannot + reason;
        ::close(*folder);
        *folder = -1;
        return false;
    }
    return true;
}

SingleInstanceLock::Take SingleInstanceLock::lockBoth(int* folder, int file) {
    // The folder first: a launch that finds it held goes no further, so a
    // lock file put in place of the held one is never contended for.
    if (*folder >= 0 && ::flock(*folder, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return Take::HeldElsewhere;
        // A file system that cannot lock a folder (a network home): the
        // file's lock decides alone, for every launch alike.
        ::close(std::exchange(*folder, -1));
    }
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) return Take::HeldElsewhere;
        failure_ = QStringLiteral("Cannot lock the instance lock ") + path_ + QStringLiteral(": ") +
                   errorText(error);
        return Take::Refused;
    }
    return Take::Taken;
}

SingleInstanceLock::Take SingleInstanceLock::acquire() {
    if (fd_ >= 0) return Take::Taken;
    liveDoor_.clear();
    int folder = -1;
    int file = -1;
    if (!openLockFiles(true, &folder, &file)) {
        // Something that cannot be opened stands where the lock belongs (a
        // link, a pipe, a file closed to the user): the copy that runs still
        // answers at its door, and is handed the request.
        liveDoor_ = liveDoor();
        return liveDoor_.isEmpty() ? Take::Refused : Take::HeldElsewhere;
    }
    const Take taken = lockBoth(&folder, file);
    if (taken == Take::Taken) {
        // Free, and yet a copy listens: one whose state folder was removed or
        // replaced under it. It takes its lock back at once; until then this
        // launch hands over to it as to any holder.
        liveDoor_ = liveDoor();
    }
    if (taken != Take::Taken || !liveDoor_.isEmpty()) {
        if (folder >= 0) ::close(folder);
        ::close(file);
        return taken == Take::Refused ? Take::Refused : Take::HeldElsewhere;
    }
    // Where a copy that has ended had its door is no longer true.
    if (::ftruncate(file, 0) != 0) {
        // Nothing depends on it: a launch finds no door there and waits.
    }
    fd_ = file;
    folderFd_ = folder;
    return Take::Taken;
}

QString SingleInstanceLock::liveDoor(const QString& ownDoor) const {
    QString problem;
    const QString runtime = Paths::runtimeDir(&problem);
    QStringList doors{doorRecordedAt(path_)};
    if (!runtime.isEmpty()) doors << runtime + QLatin1Char('/') + doorName(path_);
    for (const QString& door : doors) {
        if (door.isEmpty() || door == ownDoor) continue;
        const int fd = connectTo(QFile::encodeName(door));
        if (fd < 0) continue;
        const bool ours = peerAccount(fd) == ::geteuid();
        ::close(fd);
        if (ours) return door;
    }
    return {};
}

QString SingleInstanceLock::doorToKnock() const {
    return liveDoor_.isEmpty() ? recordedDoor() : liveDoor_;
}

DataFolderRefusal SingleInstanceLock::refusal() const {
    const QString folder = QFileInfo(path_).absolutePath();
    if (folderRefusal_) return *folderRefusal_;
    return {failure_ + QLatin1Char('.'),
            QStringLiteral("Tandril keeps this file in a private folder of your own to make sure "
                           "that only one copy of it runs, and does not start without it. Move "
                           "away what is at that name if it is not a file of yours, and make "
                           "sure that ") +
                folder +
                QStringLiteral(" is a folder of your own that only your account can open and "
                               "change; then start Tandril again.")};
}

SingleInstanceLock::Holder SingleInstanceLock::holder() {
    liveDoor_.clear();
    int folder = -1;
    int file = -1;
    if (!openLockFiles(false, &folder, &file)) {
        if (!failure_.isEmpty()) {
            // The lock cannot be looked at; a copy that answers at its door runs.
            liveDoor_ = liveDoor();
            return liveDoor_.isEmpty() ? Holder::Unknown : Holder::Somebody;
        }
    } else {
        // A shared lock is had only while nobody holds the lock itself;
        // closing gives it up at once.
        bool held = false;
        int error = 0;
        for (const int fd : {folder, file}) {
            if (fd < 0 || held || error != 0) continue;
            if (::flock(fd, LOCK_SH | LOCK_NB) == 0) continue;
            if (errno == EWOULDBLOCK) {
                held = true;
            } else if (fd == file) {
                error = errno;
            }
        }
        if (folder >= 0) ::close(folder);
        if (file >= 0) ::close(file);
        if (held) return Holder::Somebody;
        if (error != 0) {
            failure_ = QStringLiteral("Cannot lock the instance lock ") + path_ +
                       QStringLiteral(": ") + errorText(error);
            return Holder::Unknown;
        }
    }
    liveDoor_ = liveDoor();
    return liveDoor_.isEmpty() ? Holder::Nobody : Holder::Somebody;
}

QString SingleInstanceLock::recordedDoor() const {
    // The holder reads the file it holds: it may not be able to open it by
    // its name (its mode changed), and what it reads is what it wrote.
    return fd_ >= 0 ? doorInRecord(fd_, path_) : doorRecordedAt(path_);
}

bool SingleInstanceLock::recordDoor(const QString& door) {
    if (fd_ < 0) return false;
    const QByteArray line = door.isEmpty() ? QByteArray() : QFile::encodeName(door) + '\n';
    // Emptied first, so that no mix of an old line and part of a new one is
    // ever there: a launch reading meanwhile finds no whole line and looks
    // again a moment later.
    if (::ftruncate(fd_, 0) != 0) {
        failure_ = errorText(errno);
        return false;
    }
    for (qsizetype written = 0; written < line.size();) {
        const ssize_t n =
            ::pwrite(fd_, line.constData() + written, size_t(line.size() - written), written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure_ = errorText(n < 0 ? errno : ENOSPC);
            // No part of a line stays: a launch finds none and waits for the
            // door instead.
            if (::ftruncate(fd_, 0) != 0) {
                // Cutting a file to nothing needs no room.
            }
            return false;
        }
        written += n;
    }
    return true;
}

bool SingleInstanceLock::folderInPlace() const {
    const QByteArray folderPath = QFile::encodeName(QFileInfo(path_).absolutePath());
    const std::optional<FileId> there = pathId(folderPath, true);
    return folderFd_ < 0 ? there.has_value() : there == openId(folderFd_);
}

SingleInstanceLock::Keep SingleInstanceLock::holdInPlace() {
    const bool folderHeld = folderFd_ < 0 || folderInPlace();
    if (folderHeld && pathId(QFile::encodeName(path_)) == openId(fd_)) return Keep::InPlace;
    int folder = -1;
    int file = -1;
    if (!openLockFiles(true, &folder, &file)) return Keep::Failed;
    // What is still in place stays held as it is.
    if (folder >= 0 && openId(folder) == openId(folderFd_)) {
        ::close(std::exchange(folder, folderFd_));
    } else if (folder >= 0 && ::flock(folder, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            ::close(folder);
            ::close(file);
            return Keep::Busy;
        }
        ::close(std::exchange(folder, -1));
    }
    if (openId(file) == openId(fd_)) {
        ::close(std::exchange(file, fd_));
    } else if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (folder >= 0 && folder != folderFd_) ::close(folder);
        ::close(file);
        if (error == EWOULDBLOCK) return Keep::Busy;
        failure_ = QStringLiteral("Cannot lock the instance lock ") + path_ + QStringLiteral(": ") +
                   errorText(error);
        return Keep::Failed;
    }
    if (folderFd_ >= 0 && folderFd_ != folder) ::close(folderFd_);
    if (fd_ != file) ::close(fd_);
    folderFd_ = folder;
    fd_ = file;
    return Keep::Retaken;
}

SingleInstanceLock::Mode SingleInstanceLock::keepMode(int* error) {
    struct stat status {};
    if (fd_ < 0 || ::fstat(fd_, &status) != 0 || (status.st_mode & 07777) == 0600) {
        return Mode::Private;
    }
    if (::fchmod(fd_, 0600) != 0) {
        *error = errno;
        return Mode::Stuck;
    }
    return Mode::MadePrivate;
}

void SingleInstanceLock::release() {
    if (fd_ >= 0) ::close(fd_);
    if (folderFd_ >= 0) ::close(folderFd_);
    fd_ = -1;
    folderFd_ = -1;
}

bool SingleInstanceLock::listen(std::function<void(Request, const Reply&)> onRequest,
                                std::function<void()> onStoodDown) {
    return listen(
        [onRequest = std::move(onRequest)](Request request, const LaunchToken&,
                                           const Reply& reply) {
            if (onRequest) onRequest(request, reply);
        },
        std::move(onStoodDown));
}

bool SingleInstanceLock::listen(OnRequest onRequest, std::function<void()> onStoodDown) {
    if (door_) return door_->isListening();
    if (fd_ < 0) return false;
    door_ = std::make_unique<InstanceDoor>(*this, std::move(onRequest), std::move(onStoodDown));
    return door_->start();
}

bool SingleInstanceLock::isListening() const {
    return door_ && door_->isListening();
}

SingleInstanceLock::Attempt SingleInstanceLock::deliver(Request request, const LaunchToken& token,
                                                        milliseconds limit) {
    const QString door = doorToKnock();
    // Missing, nobody listening there, or a full queue: the door is not
    // there for this launch yet.
    const int fd = connectTo(QFile::encodeName(door));
    if (fd < 0) return Attempt::NotThere;
    // Only a copy of this account hears the request: whoever else listens at
    // the door (a folder a cleaner removed, made again by another account; a
    // line that leads elsewhere) is told nothing.
    const std::optional<uid_t> peer = peerAccount(fd);
    if (peer != ::geteuid()) {
        ::close(fd);
        failure_ = (peer ? QStringLiteral("Another account (") + accountName(*peer) +
                               QStringLiteral(") listens at ")
                         : QStringLiteral("Something that does not say whose it is listens at ")) +
                   door +
                   QStringLiteral(
                       ", where the running copy of Tandril is to be found; nothing "
                       "was sent to it");
        return Attempt::Stranger;
    }
    // One write, so that the holder finds the whole request together.
    const QByteArray line = requestBytes(request, token);
    if (::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL) != line.size()) {
        ::close(fd);
        return Attempt::NotThere;
    }
    // The holder may be busy; an answer, or the holder hanging up, ends the
    // wait.
    QByteArray answer;
    bool hungUp = false;
    const auto answered = [&] {
        char buffer[256];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n > 0) {
                answer.append(buffer, n);
                if (answer.size() > kMaxAnswer) return true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            hungUp = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            return hungUp || answer.contains('\n');
        }
    };
    bool gaveUp = false;
    if (!waitUntil(answered, limit)) {
        // Out of patience: the holder is told so. A request it has not taken
        // yet it drops; one it has just taken it answers at once, so the
        // launch waits a moment longer to say what was done.
        ::shutdown(fd, SHUT_WR);
        gaveUp = true;
        waitUntil(answered, kAnswerGrace);
    }
    ::close(fd);
    if (const auto said = parseAnswer(answer); said && answer.count('\n') == 1) {
        answer_ = *said;
        return Attempt::Answered;
    }
    // Hung up on without an answer: the request was never taken (the queue
    // of a door being made anew, a crowd of connections), so asking again
    // cannot do it twice. Once the launch has given up, nothing more is
    // asked: the holder dropped the request, or is stopped and will.
    return hungUp && answer.isEmpty() && !gaveUp ? Attempt::NotThere : Attempt::Silent;
}

SingleInstanceLock::HandOver SingleInstanceLock::handOver(
    Request request, const LaunchToken& token, milliseconds patience,
    const std::function<bool()>& holderStays) {
    QElapsedTimer clock;
    clock.start();
    const auto left = [&] { return patience - milliseconds(clock.elapsed()); };
    bool strangerThere = false;
    for (;;) {
        if (!holderStays()) return HandOver::HolderGone;
        switch (deliver(request, token, std::max(left(), milliseconds(1)))) {
            case Attempt::Answered:
                return HandOver::Answered;
            case Attempt::Silent:
                return HandOver::Unanswered;
            case Attempt::Stranger:
                strangerThere = true;
                break;
            case Attempt::NotThere:
                strangerThere = false;
                break;
        }
        if (left() <= milliseconds::zero()) {
            return strangerThere ? HandOver::Stranger : HandOver::Unanswered;
        }
        // The holder is starting, stopped or making its door again; or it has
        // just ended. All of these settle within moments.
        waitUntil([] { return false; }, std::min(kLaunchRetryPause, left()));
    }
}

SingleInstanceLock::Launch SingleInstanceLock::acquireOrHandOver(Request request,
                                                                 milliseconds patience,
                                                                 const LaunchToken& token) {
    Take taken = Take::HeldElsewhere;
    switch (handOver(request, token, patience, [&] {
        taken = acquire();
        return taken == Take::HeldElsewhere;
    })) {
        case HandOver::Answered:
            return Launch::HandedOver;
        case HandOver::Unanswered:
            return Launch::Unanswered;
        case HandOver::Stranger:
            return Launch::Stranger;
        case HandOver::HolderGone:
            break;
    }
    return taken == Take::Taken ? Launch::Run : Launch::Refused;
}

SingleInstanceLock::Delivery SingleInstanceLock::send(Request request, milliseconds patience) {
    Holder found = Holder::Somebody;
    switch (handOver(request, {}, patience, [&] {
        found = holder();
        return found == Holder::Somebody;
    })) {
        case HandOver::Answered:
            return Delivery::Delivered;
        case HandOver::Unanswered:
            return Delivery::Unanswered;
        case HandOver::Stranger:
            return Delivery::Stranger;
        case HandOver::HolderGone:
            break;
    }
    return found == Holder::Nobody ? Delivery::NotRunning : Delivery::Refused;
}

}  // namespace pralo
