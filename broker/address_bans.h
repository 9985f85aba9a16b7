#pragma once
// The banned addresses and prefixes. One host may hold a whole IPv6 /64, so a banned IPv6
// address bans its /64; an operator may also ban any prefix ("203.0.113.0/24").

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QHostAddress>

namespace lumora::broker {

class AddressBans {
public:
    // The text a ban is kept as: an IPv4 address alone, an IPv6 address as its /64, a
    // prefix as its first address and length; nothing when text is none of these.
    static std::optional<std::string> canonical(const std::string& text);
    // The ban that covers address's block, as canonical text.
    static std::string blockOf(const QHostAddress& address);

    // Adds a ban in any form canonical() reads; false when it reads none.
    bool add(const std::string& text);
    bool covers(const QHostAddress& address) const;

private:
    std::vector<std::pair<QHostAddress, int>> prefixes_;
};

}  // namespace lumora::broker
