#include "broker/address_bans.h"

#include <algorithm>

#include "broker/broker_config.h"

namespace lumora::broker {
namespace {

QHostAddress unmapped(const QHostAddress& address) {
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
}

// The prefix's first address: every bit past length cleared.
QHostAddress network(const QHostAddress& address, int length) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 mask = length == 0 ? 0 : ~quint32(0) << (32 - length);
        return QHostAddress(address.toIPv4Address() & mask);
    }
    Q_IPV6ADDR bytes = address.toIPv6Address();
    for (int bit = length; bit < 128; ++bit) {
        bytes.c[bit / 8] = quint8(bytes.c[bit / 8] & ~(0x80 >> (bit % 8)));
    }
    return QHostAddress(bytes);
}

std::string prefixText(const QHostAddress& first, int length) {
    const bool whole =
        first.protocol() == QAbstractSocket::IPv4Protocol ? length == 32 : length == 128;
    return first.toString().toStdString() + (whole ? "" : "/" + std::to_string(length));
}

// A canonical ban as address and length.
std::pair<QHostAddress, int> prefixOf(const std::string& ban) {
    const QString text = QString::fromStdString(ban);
    if (text.contains(QLatin1Char('/'))) {
        return QHostAddress::parseSubnet(text);
    }
    const QHostAddress address(text);
    return {address, address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128};
}

}  // namespace

std::optional<std::string> AddressBans::canonical(const std::string& text) {
    const QString spelt = QString::fromStdString(text);
    if (!spelt.contains(QLatin1Char('/'))) {
        const QHostAddress address(spelt);
        if (address.isNull()) {
            return std::nullopt;
        }
        return blockOf(address);
    }
    const auto [address, length] = QHostAddress::parseSubnet(spelt);
    if (address.isNull() || length < 0) {
        return std::nullopt;
    }
    return prefixText(network(address, length), length);
}

std::string AddressBans::blockOf(const QHostAddress& address) {
    return addressBlock(unmapped(address));
}

bool AddressBans::add(const std::string& text) {
    const auto ban = canonical(text);
    if (!ban) {
        return false;
    }
    const auto prefix = prefixOf(*ban);
    if (std::find(prefixes_.begin(), prefixes_.end(), prefix) == prefixes_.end()) {
        prefixes_.push_back(prefix);
    }
    return true;
}

bool AddressBans::covers(const QHostAddress& address) const {
    const QHostAddress plain = unmapped(address);
    return std::any_of(prefixes_.begin(), prefixes_.end(), [&](const auto& prefix) {
        return plain.isInSubnet(prefix.first, prefix.second);
    });
}

}  // namespace lumora::broker
