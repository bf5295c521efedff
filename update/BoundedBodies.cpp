#include "update/BoundedBodies.h"

namespace zarn {

BoundedBodies::BoundedBodies(std::vector<std::uint64_t> limits)
    : m_limits(std::move(limits)), m_bodies(m_limits.size()), m_results(m_limits.size()) {}

bool BoundedBodies::OnBody(std::size_t index, std::span<const std::uint8_t> bytes) {
    std::string& body = m_bodies[index];
    if (body.size() + bytes.size() > m_limits[index]) return false;
    body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
}

void BoundedBodies::OnDone(std::size_t index, const http::FetchResult& result) {
    m_results[index] = result;
    // What arrived of a body that did not arrive whole is no body at all.
    if (!result.Succeeded()) m_bodies[index].clear();
}

}  // namespace zarn
