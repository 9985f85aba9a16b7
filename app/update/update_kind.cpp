/*
 * Defines the two installer kinds and finds one by exact name; case counts, so "EXE" gives
 * nothing.
 */
#include "app/update/update_kind.h"

namespace lumora::update {

UpdateKind UpdateKind::exe() {
    return {"exe", "Lumora-Setup.exe"};
}

UpdateKind UpdateKind::deb() {
    return {"deb", "Lumora.deb"};
}

std::optional<UpdateKind> UpdateKind::named(std::string_view name) {
    for (UpdateKind kind : {exe(), deb()}) {
        if (kind.name == name) {
            return kind;
        }
    }
    return std::nullopt;
}

}  // namespace lumora::update
