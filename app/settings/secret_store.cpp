#include "app/settings/secret_store.h"

#include "core/log.h"

namespace lumora::settings {
namespace {

[[noreturn]] void fail(const std::string& text) {
    core::logLine("[settings] " + text);
    throw SecretStoreError(text);
}

}  // namespace

QCoro::Task<std::optional<std::string>> SecretStore::read(std::string key) {
    platform::SecretRead stored = co_await storage_.read(key);
    switch (stored.status) {
        case platform::SecretRead::Status::found:
            co_return std::move(stored.value);
        case platform::SecretRead::Status::failed:
            fail("cannot read " + key + ": " + stored.error);
        case platform::SecretRead::Status::missing:
            break;
    }

    auto plain = preferences_.getString(key);
    if (!plain) {
        co_return std::nullopt;
    }
    // Written first and removed only after: a failure in between leaves the value in
    // the preference store for the next start rather than losing it.
    platform::SecretStatus moved = co_await storage_.write(key, *plain);
    if (!moved.ok) {
        fail("cannot move " + key + " into the protected storage: " + moved.error);
    }
    preferences_.remove(key);
    if (!preferences_.sync()) {
        fail("cannot remove " + key + " from the preference store after moving it");
    }
    co_return plain;
}

}  // namespace lumora::settings
