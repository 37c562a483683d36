#include "core/keychain.h"

#include <atomic>

#include <QStringDecoder>
#include <QStringEncoder>

#include "core/log.h"
#include "platform/secret_store.h"

namespace pralo {

namespace {

const QString kService = QStringLiteral("com.pralo.voicetotext");

std::atomic<SecretStore*> currentStore{nullptr};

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

SecretStore* setSecretStore(SecretStore* store) {
    return currentStore.exchange(store);
}

void keychainSave(const QString& account, const QString& value) {
    SecretStatus status = SecretStatus::Unavailable;
    if (const auto bytes = strictUtf8(value); !bytes) {
        status = SecretStatus::InvalidInput;
    } else if (SecretStore* store = currentStore.load()) {
        status = store->save(kService, account, *bytes);
    }
    if (status != SecretStatus::Ok) {
        log(QStringLiteral("[Pralo] ERROR: Keychain save failed for '%1': %2")
                .arg(account)
                .arg(static_cast<int>(status)));
    }
}

std::optional<QString> keychainLoad(const QString& account) {
    SecretStore* store = currentStore.load();
    if (!store) return std::nullopt;
    const SecretLookup found = store->load(kService, account);
    // An empty item means "not set", like a missing one.
    if (found.status != SecretStatus::Ok || found.value.isEmpty()) return std::nullopt;
    return strictString(found.value);
}

void keychainDelete(const QString& account) {
    if (SecretStore* store = currentStore.load()) store->remove(kService, account);
}

}  // namespace pralo
