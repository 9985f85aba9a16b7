#pragma once
// Reads secrets from the OS-protected storage; a value still found only in the plain
// preference store (older installs) is moved into the protected storage on first read.
// Writers use storage() directly with the same keys.

#include <optional>
#include <stdexcept>
#include <string>

#include <qcoro/qcorotask.h>

#include "platform/preference_store.h"
#include "platform/secret_storage.h"

namespace lumora::settings {

// The protected storage (or the preference store during a move) failed. what() names
// the key and what is missing, never a secret; start-up stops on it.
class SecretStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SecretStore {
public:
    // Both must outlive the store.
    SecretStore(platform::PreferenceStore& preferences, platform::SecretStorage& storage)
        : preferences_(preferences), storage_(storage) {}

    // The text under key, or nothing when neither store holds it. Throws SecretStoreError
    // (after one log line) when the protected storage cannot be read, or when a value
    // could not be moved out of the preference store; a value that could not be written
    // to the protected storage stays where it was.
    QCoro::Task<std::optional<std::string>> read(std::string key);

    platform::SecretStorage& storage() const { return storage_; }

private:
    platform::PreferenceStore& preferences_;
    platform::SecretStorage& storage_;
};

}  // namespace lumora::settings
