/*
 * Picks the name the approval prompt shows for a connecting account; a bare "tarvo:" id yields an
 * empty name.
 */
#include "app/device/pending_approval.h"

namespace lumora::device {

std::string approvalWho(const std::string& accountId, bool signedIn) {
    if (!signedIn) {
        return "Гость (без входа)";
    }
    constexpr std::string_view prefix = "tarvo:";
    if (accountId.starts_with(prefix)) {
        return accountId.substr(prefix.size());
    }
    return accountId;
}

}  // namespace lumora::device
