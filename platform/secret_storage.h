#pragma once
// The operating system's protected storage for small secrets (Secret Service on Linux,
// Credential Manager on Windows): text values by key, asynchronously.

#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

namespace lumora::platform {

struct SecretRead {
    enum class Status {
        found,    // value holds the stored text
        missing,  // the storage answered: no such key
        failed,   // the storage could not be used (no secret service, locked, denied)
    };
    Status status = Status::failed;
    std::string value;
    std::string error;  // for failed: what is missing and how to provide it; never the value

    static SecretRead found(std::string value) { return {Status::found, std::move(value), {}}; }
    static SecretRead missing() { return {Status::missing, {}, {}}; }
    static SecretRead failed(std::string error) { return {Status::failed, {}, std::move(error)}; }
};

// Outcome of a write or a removal: ok, or the storage's error text (never the value).
struct SecretStatus {
    bool ok = false;
    std::string error;

    static SecretStatus success() { return {true, {}}; }
    static SecretStatus failure(std::string error) { return {false, std::move(error)}; }
};

class SecretStorage {
public:
    virtual ~SecretStorage() = default;

    // Never throws; each call resumes on the main thread.
    virtual QCoro::Task<SecretRead> read(std::string key) = 0;
    // Replaces any value stored under key.
    virtual QCoro::Task<SecretStatus> write(std::string key, std::string value) = 0;
    // Removing a key that is not there succeeds.
    virtual QCoro::Task<SecretStatus> remove(std::string key) = 0;

    // The real storage on QtKeychain under the service name "Lumora".
    static std::unique_ptr<SecretStorage> create();
};

}  // namespace lumora::platform
