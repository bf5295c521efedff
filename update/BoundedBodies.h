// Receives a few small HTTP bodies whole into memory, each refused beyond its
// own bound (a pointer, its signature, an index: never more than they may be).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "http/HttpFetcher.h"

namespace zarn {

class BoundedBodies : public http::HttpReceiver {
public:
    // One body per request, at most `limits[i]` bytes for request i.
    explicit BoundedBodies(std::vector<std::uint64_t> limits);

    bool OnBody(std::size_t index, std::span<const std::uint8_t> bytes) override;
    void OnDone(std::size_t index, const http::FetchResult& result) override;

    const std::string& Body(std::size_t index) const { return m_bodies[index]; }
    std::string TakeBody(std::size_t index) { return std::move(m_bodies[index]); }
    const http::FetchResult& Result(std::size_t index) const { return m_results[index]; }

private:
    std::vector<std::uint64_t> m_limits;
    std::vector<std::string> m_bodies;
    std::vector<http::FetchResult> m_results;
};

}  // namespace zarn
