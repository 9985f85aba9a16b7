#pragma once
// What the network layer tells the broker's logic, on the main thread and, for each link,
// in the order it happened: opened first, closed last.

#include <memory>
#include <string>

#include "broker/net/peer_link.h"

namespace lumora::broker::net {

class LinkEvents {
public:
    virtual ~LinkEvents() = default;

    virtual void linkOpened(std::shared_ptr<PeerLink> link) = 0;
    virtual void linkText(PeerLink& link, std::string text) = 0;
    virtual void linkBinary(PeerLink& link) = 0;
    virtual void linkClosed(PeerLink& link) = 0;
};

}  // namespace lumora::broker::net
