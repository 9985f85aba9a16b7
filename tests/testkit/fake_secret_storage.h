#pragma once
// Protected secret storage in memory, for tests: can be told to fail reads or writes,
// and counts what it was asked to do.

#include <map>
#include <optional>
#include <string>

#include "platform/secret_storage.h"

namespace lumora::testkit {

class FakeSecretStorage final : public platform::SecretStorage {
public:
    // While set, every read answers failed (with a text naming the missing keyring).
    void setReadsFail(bool fail) { readsFail_ = fail; }
    // While set, every write and removal answers a failure and changes nothing.
    void setWritesFail(bool fail) { writesFail_ = fail; }

    // Direct access for arranging and checking, bypassing the counters.
    void put(const std::string& key, const std::string& value) { values_[key] = value; }
    std::optional<std::string> get(const std::string& key) const;
    const std::map<std::string, std::string>& values() const { return values_; }

    int reads() const { return reads_; }
    int writes() const { return writes_; }
    int removals() const { return removals_; }

    QCoro::Task<platform::SecretRead> read(std::string key) override;
    QCoro::Task<platform::SecretStatus> write(std::string key, std::string value) override;
    QCoro::Task<platform::SecretStatus> remove(std::string key) override;

private:
    std::map<std::string, std::string> values_;
    bool readsFail_ = false;
    bool writesFail_ = false;
    int reads_ = 0;
    int writes_ = 0;
    int removals_ = 0;
};

}  // namespace lumora::testkit
