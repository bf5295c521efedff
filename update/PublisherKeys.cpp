/*
 * Parses the key list so that only a readable, empty result leaves the signature optional.
 */
#include "update/PublisherKeys.h"

namespace zarn {

PublisherKeys ParsePublisherKeys(std::string_view list) {
    PublisherKeys keys;
    auto parsed = ParseMinisignPublicKeys(list);
    keys.required = !parsed || !parsed->empty();
    if (parsed) keys.keys = std::move(*parsed);
    return keys;
}

}  // namespace zarn
