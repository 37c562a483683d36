#pragma once

#include "platform/secret_store.h"

namespace pralo {

// Secrets in the desktop's Secret Service (gnome-keyring, KWallet) over D-Bus,
// in the default collection. Items carry the attributes "service" and
// "account" under this application's own schema, so items that other programs
// stored with the same attributes are never matched. Calls block until the
// service answers; they are safe from any thread.
class SecretServiceStore : public SecretStore {
public:
    SecretStatus save(const QString& service, const QString& account,
                      const QByteArray& value) override;
    SecretLookup load(const QString& service, const QString& account) override;
    SecretStatus remove(const QString& service, const QString& account) override;
};

}  // namespace pralo
