// The PROXY v2 header parser fed any bytes, as a connection delivers them: in
// pieces of every length. The verdict must not depend on how the bytes were
// cut, it never asks for more than a header, a finished header never claims
// bytes it was not given, and a source address comes only from a PROXY command.
#include <algorithm>
#include <cstdint>
#include <span>

#include "server/ProxyHeader.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zarn::server;
    const std::span<const std::uint8_t> bytes(data, size);
    const ProxyParse whole = ParseProxyHeader(bytes);
    if (whole.status == ProxyStatus::Done) {
        FUZZ_CHECK(whole.size >= kProxyFixedSize && whole.size <= size);
        FUZZ_CHECK(whole.size <= kProxyFixedSize + kMaxProxyBodySize);
        FUZZ_CHECK(whole.source.hasAddress ==
                   (size > 12 && (data[12] & 0x0f) == 0x1 && (data[13] >> 4) <= 2 && (data[13] >> 4) >= 1));
    }
    if (whole.status == ProxyStatus::NeedMore)
        FUZZ_CHECK(whole.size > size && whole.size <= kProxyFixedSize + kMaxProxyBodySize);
    if (whole.status == ProxyStatus::Broken) FUZZ_CHECK(whole.error != ProxyError::None);

    // Fed the way the server reads: never past what the parser asked for.
    std::size_t have = 0;
    ProxyParse step = ParseProxyHeader(bytes.first(0));
    while (step.status == ProxyStatus::NeedMore && have < size) {
        have = std::min(step.size, size);
        // A smaller piece first, like a short read.
        const std::size_t piece = std::max<std::size_t>(1, (have * 7) % (step.size + 1));
        const ProxyParse partial = ParseProxyHeader(bytes.first(std::min(piece, have)));
        FUZZ_CHECK(partial.status != ProxyStatus::Done || partial.size <= std::min(piece, have));
        step = ParseProxyHeader(bytes.first(have));
    }
    if (step.status == ProxyStatus::Done) {
        FUZZ_CHECK(whole.status == ProxyStatus::Done && whole.size == step.size);
    } else if (step.status == ProxyStatus::Broken) {
        FUZZ_CHECK(whole.status == ProxyStatus::Broken);
    }
    return 0;
}
