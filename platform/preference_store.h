#pragma once
// The persistent key-value store for user preferences (QSettings). Reads and writes are
// synchronous and cheap (cached in memory); sync() pushes them to disk.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lumora::platform {

class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;

    // A getter gives nothing when the key is absent or its value does not read as that
    // type: getInt wants an integer in range, getBool a boolean or "true"/"false"/"1"/"0".
    virtual std::optional<std::string> getString(const std::string& key) const = 0;
    virtual std::optional<std::int64_t> getInt(const std::string& key) const = 0;
    virtual std::optional<bool> getBool(const std::string& key) const = 0;
    virtual bool contains(const std::string& key) const = 0;

    virtual void setString(const std::string& key, const std::string& value) = 0;
    virtual void setInt(const std::string& key, std::int64_t value) = 0;
    virtual void setBool(const std::string& key, bool value) = 0;
    virtual void remove(const std::string& key) = 0;

    // Writes pending changes to disk and picks up other processes' changes; false when
    // the store could not be written or read.
    virtual bool sync() = 0;

    // The user's store of the application (organisation and name "Lumora").
    static std::unique_ptr<PreferenceStore> create();
    // A store in the INI file at path (tests, portable installs); created on first sync.
    static std::unique_ptr<PreferenceStore> createAt(const std::string& path);
};

}  // namespace lumora::platform
