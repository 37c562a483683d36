#pragma once

#include "platform/secret_store.h"

using GCancellable = struct _GCancellable;

namespace pralo {

// Secrets in the desktop's Secret Service (gnome-keyring, KWallet) over D-Bus,
// in the default collection. Items carry the attributes "service" and
// "account" under this application's own schema, so items that other programs
// stored with the same attributes are never matched. Calls block until the
// service answers (an unlock prompt may stay up for long; a service that does
// not reply fails after the bus's time-out), so they belong on a thread other
// than the main one; they are safe from any thread.
class SecretServiceStore : public SecretStore {
public:
    SecretServiceStore();
    ~SecretServiceStore() override;
    SecretServiceStore(const SecretServiceStore&) = delete;
    SecretServiceStore& operator=(const SecretServiceStore&) = delete;

    void stopWaiting() override;
    SecretStatus save(const QString& service, const QString& account,
                      const QByteArray& value) override;
    SecretLookup load(const QString& service, const QString& account) override;
    SecretStatus remove(const QString& service, const QString& account) override;

private:
    // Cut short by stopWaiting.
    GCancellable* cancellable_;
};

}  // namespace pralo
