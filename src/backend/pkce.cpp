/*
 * Produces PKCE values: secure random bytes from a source that tests can replace, encoded as
 * unpadded base64url. The source is swapped and read under a mutex.
 */
#include "backend/pkce.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>

#include <QCryptographicHash>

namespace pralo::Pkce {

namespace {

std::mutex sourceMutex;
RandomSource currentSource;

}  // namespace

bool systemRandom(void* data, std::size_t size) {
    auto* out = static_cast<unsigned char*>(data);
    std::size_t filled = 0;
    while (filled < size) {
        // getrandom may fill less than was asked, so the loop goes on; interruptions are retried,
        // and an error or a zero-byte read fails.
        const ssize_t got = getrandom(out + filled, size - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return false;
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

void setRandomSource(RandomSource source) {
    std::lock_guard lock(sourceMutex);
    currentSource = std::move(source);
}

std::optional<QByteArray> randomBytes(std::size_t size) {
    RandomSource source;
    {
        std::lock_guard lock(sourceMutex);
        // Copied under the lock so that a concurrent swap cannot change the source mid-call, and
        // the call itself runs unlocked.
        source = currentSource;
    }
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    const bool ok = source ? source(bytes.data(), size) : systemRandom(bytes.data(), size);
    if (!ok) return std::nullopt;
    return bytes;
}

QString base64Url(const QByteArray& bytes) {
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QString> makeCodeVerifier() {
    // 32 bytes encode to 43 characters without padding.
    const auto bytes = randomBytes(32);
    if (!bytes) return std::nullopt;
    return base64Url(*bytes);
}

QString codeChallenge(const QString& verifier) {
    return base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

}  // namespace pralo::Pkce
