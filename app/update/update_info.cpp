/*
 * Reads one kind's version and size from a payload and extracts the build number by which
 * UpdateService decides whether a release is newer.
 */
#include "app/update/update_info.h"

#include <regex>

#include <nlohmann/json.hpp>

#include "app/update/release_format.h"

namespace lumora::update {

std::string UpdateInfo::label() const {
    // Without a "+" find returns npos, and substr then gives the whole text.
    return version.substr(0, version.find('+'));
}

std::optional<int> buildOf(std::string_view version) {
    static const std::regex kVersion(R"(^\d{1,4}\.\d{1,4}\.\d{1,6}\+(\d{1,9})$)");
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_match(version.begin(), version.end(), m, kVersion)) {
        return std::nullopt;
    }
    // The pattern allows at most nine digits, so the largest value, 999999999, fits a 32-bit int
    // and stoi cannot overflow.
    return std::stoi(m[1].str());
}

std::optional<UpdateInfo> parseVersionJson(std::string_view payload, std::string_view kind) {
    const auto body = nlohmann::json::parse(payload, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        return std::nullopt;
    }
    const auto version = body.find(versionField(kind));
    const auto bytes = body.find(bytesField(kind));
    if (version == body.end() || !version->is_string() || bytes == body.end() ||
        !bytes->is_number_integer()) {
        return std::nullopt;
    }
    const auto build = buildOf(version->get<std::string>());
    // A version text of the wrong form discards the whole entry, as does a size of 0 or less.
    if (!build || bytes->get<std::int64_t>() <= 0) {
        return std::nullopt;
    }
    return UpdateInfo{version->get<std::string>(), *build, bytes->get<std::int64_t>()};
}

}  // namespace lumora::update
