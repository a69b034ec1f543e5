/*
 * Keeps a clipboard item's types in a list searched in order: setting a known type replaces its
 * bytes in place, and data() returns null for an unknown type.
 */
#include "platform/clipboard.h"

namespace zd {

void ClipboardItem::setData(std::string type, std::string data) {
    for (auto& entry : types) {
        if (entry.first == type) {
            entry.second = std::move(data);
            return;
        }
    }
    types.emplace_back(std::move(type), std::move(data));
}

const std::string* ClipboardItem::data(const std::string& type) const {
    for (const auto& entry : types) {
        if (entry.first == type) return &entry.second;
    }
    return nullptr;
}

}  // namespace zd
