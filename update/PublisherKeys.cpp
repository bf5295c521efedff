#include "update/PublisherKeys.h"

#include <mutex>

namespace zarn {
namespace {

std::mutex g_keysLock;
PublisherKeys g_keys;

}  // namespace

bool SetPublisherKeys(std::string_view list) {
    PublisherKeys keys;
    const auto parsed = ParseMinisignPublicKeys(list);
    keys.required = !parsed || !parsed->empty();
    if (parsed) keys.keys = *parsed;
    const std::lock_guard lock(g_keysLock);
    g_keys = std::move(keys);
    return parsed.has_value();
}

PublisherKeys CurrentPublisherKeys() {
    const std::lock_guard lock(g_keysLock);
    return g_keys;
}

}  // namespace zarn
