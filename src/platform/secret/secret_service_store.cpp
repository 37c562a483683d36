// GLib names a struct member "signals", which Qt defines as a keyword: the
// libsecret header must come before any Qt header.
#include <libsecret/secret.h>

#include "platform/secret/secret_service_store.h"

#include <optional>

#include <QStringEncoder>

namespace pralo {

namespace {

// The attribute list ends at the entry with a null name. The static object keeps the returned
// pointer valid for every call.
const SecretSchema* schema() {
    static const SecretSchema s = {"com.pralo.voicetotext.Secret",
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// Attribute values travel as NUL-terminated UTF-8: a name with a NUL or a lone
// surrogate would silently address a different item, so it is refused.
std::optional<QByteArray> attribute(const QString& text) {
    if (text.contains(QChar(0))) return std::nullopt;
    // A lone surrogate makes the encoder report an error instead of writing replacement bytes, and
    // hasError below catches it.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError()) return std::nullopt;
    return bytes;
}

// This frees the GError set by a sync call on every return path, after statusOf has read it.
struct ErrorGuard {
    GError* error = nullptr;
    ~ErrorGuard() {
        if (error) g_error_free(error);
    }
};

// The error must not be null. The status follows the error's domain and then its code, with Failed
// when neither matches. For example, ACCESS_DENIED in the D-Bus domain gives Locked, and
// LIMITS_EXCEEDED gives InvalidInput.
SecretStatus statusOf(const GError* error) {
    if (error->domain == SECRET_ERROR) {
        if (error->code == SECRET_ERROR_IS_LOCKED) return SecretStatus::Locked;
        if (error->code == SECRET_ERROR_NO_SUCH_OBJECT) return SecretStatus::NotFound;
        return SecretStatus::Failed;
    }
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_ACCESS_DENIED:
            case G_DBUS_ERROR_AUTH_FAILED:
                return SecretStatus::Locked;
            case G_DBUS_ERROR_LIMITS_EXCEEDED:
                return SecretStatus::InvalidInput;
            case G_DBUS_ERROR_NO_REPLY:
            case G_DBUS_ERROR_TIMEOUT:
            case G_DBUS_ERROR_TIMED_OUT:
                // There is a service; it did not answer (yet).
                return SecretStatus::NoAnswer;
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_FILE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_UNKNOWN_METHOD:
            case G_DBUS_ERROR_UNKNOWN_OBJECT:
                return SecretStatus::Unavailable;
            default:
                return SecretStatus::Failed;
        }
    }
    if (error->domain == G_IO_ERROR) {
        // Remote errors the library does not know arrive as G_IO_ERROR_DBUS_ERROR;
        // a call cut short or timed out had no answer; the rest are failures to
        // reach or keep the bus.
        if (error->code == G_IO_ERROR_DBUS_ERROR) return SecretStatus::Failed;
        if (error->code == G_IO_ERROR_CANCELLED || error->code == G_IO_ERROR_TIMED_OUT) {
            return SecretStatus::NoAnswer;
        }
        // Other I/O codes, such as a bus that is closed or cannot be reached, count as no store.
        return SecretStatus::Unavailable;
    }
    return SecretStatus::Failed;
}

}  // namespace

// All calls share one cancellable. Once it is cancelled it stays cancelled, so every later call
// fails with G_IO_ERROR_CANCELLED, which statusOf turns into NoAnswer.
SecretServiceStore::SecretServiceStore() : cancellable_(g_cancellable_new()) {}

SecretServiceStore::~SecretServiceStore() {
    g_object_unref(cancellable_);
}

void SecretServiceStore::stopWaiting() {
    g_cancellable_cancel(cancellable_);
}

SecretStatus SecretServiceStore::save(const QString& service, const QString& account,
                                      const QByteArray& value) {
    const auto svc = attribute(service);
    const auto acc = attribute(account);
    // Names that cannot be encoded are refused before anything is sent over the bus.
    if (!svc || !acc) return SecretStatus::InvalidInput;

    // The label is only the item's display name. Lookup and replacement go by the two attributes
    // alone.
    const QByteArray label = QStringLiteral("Tandril: %1").arg(account).toUtf8();
    SecretValue* secret = secret_value_new(value.constData(), value.size(), "text/plain");
    ErrorGuard guard;
    // The service replaces an item with the same attributes in one step, so a
    // failure here leaves the previous value intact.
    const gboolean ok = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.constData(), secret, cancellable_, &guard.error,
        "service", svc->constData(), "account", acc->constData(), nullptr);
    // Our reference is released whether or not the store succeeded.
    secret_value_unref(secret);
    if (ok) return SecretStatus::Ok;
    // A failure that comes without an error object still counts as Failed.
    return guard.error ? statusOf(guard.error) : SecretStatus::Failed;
}

SecretLookup SecretServiceStore::load(const QString& service, const QString& account) {
    const auto svc = attribute(service);
    const auto acc = attribute(account);
    if (!svc || !acc) return {SecretStatus::InvalidInput, {}};

    ErrorGuard guard;
    SecretValue* secret =
        secret_password_lookup_binary_sync(schema(), cancellable_, &guard.error, "service",
                                           svc->constData(), "account", acc->constData(), nullptr);
    // A null result without an error means that no item matched, which is reported as NotFound.
    if (!secret) {
        return {guard.error ? statusOf(guard.error) : SecretStatus::NotFound, {}};
    }
    gsize length = 0;
    // The data belongs to the secret, so it is copied into the QByteArray before the secret is
    // released below.
    const gchar* data = secret_value_get(secret, &length);
    SecretLookup found{SecretStatus::Ok, QByteArray(data, static_cast<qsizetype>(length))};
    secret_value_unref(secret);
    return found;
}

SecretStatus SecretServiceStore::remove(const QString& service, const QString& account) {
    const auto svc = attribute(service);
    const auto acc = attribute(account);
    if (!svc || !acc) return SecretStatus::InvalidInput;

    ErrorGuard guard;
    const gboolean removed =
        secret_password_clear_sync(schema(), cancellable_, &guard.error, "service",
                                   svc->constData(), "account", acc->constData(), nullptr);
    if (removed) return SecretStatus::Ok;
    // A clear that matched nothing returns false without an error, which gives NotFound, as the
    // interface promises.
    return guard.error ? statusOf(guard.error) : SecretStatus::NotFound;
}

}  // namespace pralo
