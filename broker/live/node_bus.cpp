#include "broker/live/node_bus.h"

namespace lumora::broker::live {

using protocol::Json;

// A console of another node, as this node's logic sees it.
class NodeBus::RemotePeer final : public net::PeerLink {
public:
    RemotePeer(NodeBus& bus, Key key, std::string address)
        : bus_(bus), key_(std::move(key)), address_(std::move(address)) {}

    const std::string& address() const override { return address_; }
    void send(std::string text) override {
        if (!shut_) {
            bus_.live_.sendTo(key_.first, Json{{"op", "down"},
                                               {"node", bus_.node_},
                                               {"link", key_.second},
                                               {"text", std::move(text)}}
                                              .dump());
        }
    }
    std::size_t queuedBytes() const override { return 0; }  // Redis holds what is queued
    void close(std::uint16_t /*code*/) override { abort(); }
    void abort() override {
        if (shut_) {
            return;
        }
        shut_ = true;
        bus_.live_.sendTo(key_.first,
                          Json{{"op", "shut"}, {"node", bus_.node_}, {"link", key_.second}}.dump());
        bus_._shut(key_);
    }
    void forget() { shut_ = true; }

private:
    NodeBus& bus_;
    Key key_;
    std::string address_;
    bool shut_ = false;
};

NodeBus::NodeBus(LiveState& live, std::string node, Handlers handlers)
    : live_(live), node_(std::move(node)), handlers_(std::move(handlers)) {
    live_.listen([this](const std::string& text) { _received(text); });
}

NodeBus::~NodeBus() = default;

void NodeBus::open(const std::string& node, std::uint64_t link, const std::string& address,
                   const Json& identity) {
    live_.sendTo(node, Json{{"op", "open"},
                            {"node", node_},
                            {"link", link},
                            {"address", address},
                            {"console", identity}}
                           .dump());
}

void NodeBus::send(const std::string& node, std::uint64_t link, const std::string& text) {
    live_.sendTo(node, Json{{"op", "up"}, {"node", node_}, {"link", link}, {"text", text}}.dump());
}

void NodeBus::close(const std::string& node, std::uint64_t link) {
    live_.sendTo(node, Json{{"op", "closed"}, {"node", node_}, {"link", link}}.dump());
}

void NodeBus::_shut(const Key& key) {
    // Told from the event loop: the logic may be in the middle of a step on this link.
    QMetaObject::invokeMethod(
        &anchor_,
        [this, key] {
            auto it = remotes_.find(key);
            if (it != remotes_.end()) {
                const auto peer = it->second;
                remotes_.erase(it);
                handlers_.closed(*peer);
            }
        },
        Qt::QueuedConnection);
}

void NodeBus::_received(const std::string& text) {
    const Json m = Json::parse(text, nullptr, false);
    if (!m.is_object() || !m.contains("op") || !m.contains("node") || !m.contains("link") ||
        !m["op"].is_string() || !m["node"].is_string() || !m["link"].is_number_unsigned()) {
        return;  // only nodes of this cluster write here; anything else is passed over
    }
    const std::string op = m["op"];
    const Key key{m["node"], m["link"].get<std::uint64_t>()};
    const std::string body = m.value("text", std::string());
    if (op == "open" && !remotes_.count(key)) {
        auto peer = std::make_shared<RemotePeer>(*this, key, m.value("address", std::string()));
        remotes_.emplace(key, peer);
        handlers_.opened(peer, m.value("console", Json::object()));
    } else if (op == "up") {
        if (auto it = remotes_.find(key); it != remotes_.end()) {
            handlers_.text(*it->second, body);
        }
    } else if (op == "closed") {
        if (auto it = remotes_.find(key); it != remotes_.end()) {
            const auto peer = it->second;
            peer->forget();
            remotes_.erase(it);
            handlers_.closed(*peer);
        }
    } else if (op == "down") {
        handlers_.toConsole(key.first, key.second, body);
    } else if (op == "shut") {
        handlers_.shut(key.first, key.second);
    }
}

}  // namespace lumora::broker::live
