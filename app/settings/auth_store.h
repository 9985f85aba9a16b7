#pragma once
// Where a sign-in token to the partner portal would be kept: the secret store, set
// aside for it. Signing in is not done yet, so it holds the store and nothing else.

#include "app/settings/secret_store.h"

namespace lumora::settings {

class AuthStore {
public:
    explicit AuthStore(SecretStore& store) : store_(store) {}
    SecretStore& secretStore() const { return store_; }

private:
    SecretStore& store_;
};

}  // namespace lumora::settings
