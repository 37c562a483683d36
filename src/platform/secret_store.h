#pragma once

#include <QByteArray>
#include <QString>

namespace pralo {

// Outcome of a secret-store call. The numbers are what error log lines show,
// so they stay fixed.
enum class SecretStatus : int {
    Ok = 0,
    NotFound = -1,      // no item for this service and account
    Unavailable = -2,   // no store reachable (no session bus, no Secret Service)
    Locked = -3,        // the store refused: locked collection, denied access
    InvalidInput = -4,  // account or value that cannot be stored faithfully
    Failed = -5,        // any other error of the store
    NoAnswer = -6,      // the store did not reply in time, or was told to stop waiting
};

struct SecretLookup {
    SecretStatus status = SecretStatus::NotFound;
    QByteArray value;  // the stored bytes when status is Ok
};

// Secrets addressed by (service, account). Implementations are safe to call
// from any thread and keep nothing in plain files.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Replaces the item of (service, account) with `value` in one step: when
    // this fails, the previous value is still there.
    virtual SecretStatus save(const QString& service, const QString& account,
                              const QByteArray& value) = 0;
    virtual SecretLookup load(const QString& service, const QString& account) = 0;
    // NotFound when there was nothing to remove.
    virtual SecretStatus remove(const QString& service, const QString& account) = 0;
    // The program ends: calls waiting for an answer return NoAnswer soon, and
    // so do later ones. Safe from any thread.
    virtual void stopWaiting() {}
};

}  // namespace pralo
