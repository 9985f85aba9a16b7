#pragma once
// A value on a method channel: none, bool, 32- or 64-bit integer, double, UTF-8 text,
// bytes, list, or map with text keys (the engine's standard method codec).

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace lumora::platform {

class MethodValue {
public:
    using Bytes = std::vector<std::uint8_t>;
    using List = std::vector<MethodValue>;
    using Map = std::map<std::string, MethodValue>;

    enum class Kind { null, boolean, int32, int64, real, text, bytes, list, map };

    MethodValue() = default;  // null
    MethodValue(std::nullptr_t) {}
    MethodValue(bool v) : data_(v) {}
    MethodValue(std::int32_t v) : data_(v) {}
    MethodValue(std::int64_t v) : data_(v) {}
    MethodValue(double v) : data_(v) {}
    MethodValue(std::string v) : data_(std::move(v)) {}
    MethodValue(const char* v) : data_(std::string(v)) {}
    MethodValue(Bytes v) : data_(std::move(v)) {}
    MethodValue(List v) : data_(std::move(v)) {}
    MethodValue(Map v) : data_(std::move(v)) {}

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool isNull() const { return kind() == Kind::null; }
    bool isMap() const { return kind() == Kind::map; }

    // Typed access: nullptr when the value is of another kind.
    const bool* asBool() const { return std::get_if<bool>(&data_); }
    const std::int32_t* asInt32() const { return std::get_if<std::int32_t>(&data_); }
    const std::int64_t* asInt64() const { return std::get_if<std::int64_t>(&data_); }
    const double* asDouble() const { return std::get_if<double>(&data_); }
    const std::string* asText() const { return std::get_if<std::string>(&data_); }
    const Bytes* asBytes() const { return std::get_if<Bytes>(&data_); }
    const List* asList() const { return std::get_if<List>(&data_); }
    const Map* asMap() const { return std::get_if<Map>(&data_); }

    // The lenient reading hosts use on argument maps: an integer is either width; any
    // other kind reads as 0 (integers) or the empty text (texts).
    std::int64_t intOr(std::int64_t fallback = 0) const;
    std::string textOr(std::string fallback = {}) const;
    // The entry under key of a map; null for a missing key or a value that is no map.
    const MethodValue& operator[](const std::string& key) const;

    bool operator==(const MethodValue&) const = default;

private:
    // Order matches Kind.
    std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string, Bytes, List,
                 Map>
        data_;
};

}  // namespace lumora::platform
