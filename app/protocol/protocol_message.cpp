#include "app/protocol/protocol_message.h"

#include "app/protocol/message_fields.h"

namespace lumora::protocol {

Json ProtocolMessage::toJson() const {
    Json out = Json::object();
    out["type"] = type();
    Json fields = body();
    for (auto& field : fields.items()) {
        out[field.key()] = std::move(field.value());
    }
    return out;
}

std::shared_ptr<const ProtocolMessage> ProtocolMessage::fromJson(const Json& value) noexcept {
    try {
        detail::Fields fields(value);
        const Json* type = fields.find("type");
        if (!type || !type->is_string()) {
            return nullptr;
        }
        const auto& name = type->get_ref<const std::string&>();
        for (auto kinds : {detail::deviceMessageKinds(), detail::supportMessageKinds(),
                           detail::sessionMessageKinds()}) {
            for (const auto& kind : kinds) {
                if (kind.type == name) {
                    return kind.read(fields);
                }
            }
        }
    } catch (...) {
        // Unreadable, a type error inside the JSON library or no memory: all mean "no
        // message" to the link, which drops the frame.
    }
    return nullptr;
}

}  // namespace lumora::protocol
