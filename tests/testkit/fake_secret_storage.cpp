/*
 * Keeps secrets in a map and answers the storage calls without suspending. read(), write() and
 * remove() count themselves first and then obey the fail switches, so refused calls are counted
 * too. get() goes straight to the map, past both.
 */
#include "tests/testkit/fake_secret_storage.h"

namespace lumora::testkit {

using platform::SecretRead;
using platform::SecretStatus;

std::optional<std::string> FakeSecretStorage::get(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) {
        return std::nullopt;
    }
    return it->second;
}

QCoro::Task<SecretRead> FakeSecretStorage::read(std::string key) {
    ++reads_;
    if (readsFail_) {
        co_return SecretRead::failed("no secret service (fake storage told to fail)");
    }
    auto it = values_.find(key);
    // An absent key answers missing; failed comes only from the switch above.
    co_return it == values_.end() ? SecretRead::missing() : SecretRead::found(it->second);
}

QCoro::Task<SecretStatus> FakeSecretStorage::write(std::string key, std::string value) {
    ++writes_;
    if (writesFail_) {
        co_return SecretStatus::failure("fake storage told to fail writes");
    }
    values_[key] = std::move(value);
    co_return SecretStatus::success();
}

QCoro::Task<SecretStatus> FakeSecretStorage::remove(std::string key) {
    ++removals_;
    if (writesFail_) {
        co_return SecretStatus::failure("fake storage told to fail writes");
    }
    // Erasing an absent key changes nothing and still answers success.
    values_.erase(key);
    co_return SecretStatus::success();
}

}  // namespace lumora::testkit
