#include "app/settings/install_identity.h"

#include <string_view>

#include <QString>

#include "core/log.h"
#include "core/random.h"

namespace lumora::settings {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSecretLength = 48;
constexpr std::size_t kShortestAcceptedSecret = 32;

QCoro::Task<void> put(SecretStore& store, const std::string& key, const std::string& value) {
    platform::SecretStatus written = co_await store.storage().write(key, value);
    if (!written.ok) {
        std::string text = "cannot write " + key + ": " + written.error;
        core::logLine("[settings] " + text);
        throw SecretStoreError(text);
    }
}

QCoro::Task<InstallIdentity> load(SecretStore& store, std::string idKey, std::string secretKey) {
    auto id = co_await store.read(idKey);
    auto secret = co_await store.read(secretKey);
    // The minimum counts characters (UTF-16 units), not bytes: a damaged secret of 31
    // non-ASCII letters is still too short.
    if (id && secret &&
        static_cast<std::size_t>(QString::fromStdString(*secret).size()) >=
            kShortestAcceptedSecret) {
        co_return InstallIdentity{std::move(*id), std::move(*secret)};
    }
    // Both are replaced together: a secret never gets paired with an id it was not
    // made for.
    InstallIdentity fresh{core::uuidV4(), InstallIdentity::randomSecret()};
    co_await put(store, idKey, fresh.id);
    co_await put(store, secretKey, fresh.secret);
    co_return fresh;
}

}  // namespace

QCoro::Task<InstallIdentity> InstallIdentity::device(SecretStore& store) {
    return load(store, "device.id", "device.secret");
}

QCoro::Task<InstallIdentity> InstallIdentity::support(SecretStore& store) {
    return load(store, "support.installId", "support.installSecret");
}

std::string InstallIdentity::randomSecret() {
    std::string secret(kSecretLength, '\0');
    for (char& c : secret) {
        c = kAlphabet[core::randomBelow(kAlphabet.size())];
    }
    return secret;
}

}  // namespace lumora::settings
