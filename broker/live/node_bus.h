#pragma once
// Carries consoles' links between the nodes of a cluster over their channels. At the node
// of the device a console asks for, that console appears as a link of its own, already
// greeted, which the broker's logic serves like any other; what that link is sent goes
// back to the console's node, in order, and reaches the console there.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <QObject>

#include "app/protocol/messages.h"
#include "broker/live/live_state.h"
#include "broker/net/peer_link.h"

namespace lumora::broker::live {

class NodeBus {
public:
    struct Handlers {
        // At the device's node: another node's console, with who it is.
        std::function<void(std::shared_ptr<net::PeerLink>, const protocol::Json& identity)> opened;
        std::function<void(net::PeerLink&, std::string)> text;
        std::function<void(net::PeerLink&)> closed;
        // At the console's node: what a node sent the console's link there, and that it
        // closed that link.
        std::function<void(const std::string& node, std::uint64_t link, const std::string& text)>
            toConsole;
        std::function<void(const std::string& node, std::uint64_t link)> shut;
    };

    // Listens on node's channel from now on.
    NodeBus(LiveState& live, std::string node, Handlers handlers);
    ~NodeBus();
    NodeBus(const NodeBus&) = delete;
    NodeBus& operator=(const NodeBus&) = delete;

    // At the console's node: opens the console's link at node, sends it text, closes it.
    void open(const std::string& node, std::uint64_t link, const std::string& address,
              const protocol::Json& identity);
    void send(const std::string& node, std::uint64_t link, const std::string& text);
    void close(const std::string& node, std::uint64_t link);

private:
    class RemotePeer;
    using Key = std::pair<std::string, std::uint64_t>;  // the console's node and link

    void _received(const std::string& text);
    void _shut(const Key& key);

    LiveState& live_;
    std::string node_;
    Handlers handlers_;
    std::map<Key, std::shared_ptr<RemotePeer>> remotes_;
    QObject anchor_;  // closings are told later, from the event loop
};

}  // namespace lumora::broker::live
