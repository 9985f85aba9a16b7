#pragma once
// One role's stable identity towards the broker (id and secret), created on the first
// start and kept in the protected storage.

#include <string>

#include <qcoro/qcorotask.h>

#include "app/settings/secret_store.h"

namespace lumora::settings {

struct InstallIdentity {
    std::string id;      // version-4 UUID, lowercase canonical text
    std::string secret;  // never logged or shown

    // The stored pair of "device.id"/"device.secret", or a new pair written in their
    // place when either is missing or the secret is shorter than 32 characters. Storage
    // failures throw SecretStoreError.
    static QCoro::Task<InstallIdentity> device(SecretStore& store);
    // The same over "support.installId"/"support.installSecret".
    static QCoro::Task<InstallIdentity> support(SecretStore& store);

    // 48 characters, each uniform over A-Z, a-z, 0-9 from the CSPRNG.
    static std::string randomSecret();

    bool operator==(const InstallIdentity&) const = default;
};

}  // namespace lumora::settings
