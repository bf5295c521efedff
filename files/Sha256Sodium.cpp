// zarn::Sha256 on libsodium: the Windows build's backend (see Sha256.h).
#include "files/Sha256.h"

#include <sodium.h>

namespace zarn {

struct Sha256::State {
    crypto_hash_sha256_state state{};
};

Sha256::Sha256() : m_state(std::make_unique<State>()) { m_ok = crypto_hash_sha256_init(&m_state->state) == 0; }

Sha256::~Sha256() = default;

void Sha256::Add(const std::uint8_t* data, std::size_t size) {
    if (m_ok && size != 0) m_ok = crypto_hash_sha256_update(&m_state->state, data, size) == 0;
}

std::optional<Sha256Digest> Sha256::Finish() {
    static_assert(crypto_hash_sha256_BYTES == std::tuple_size_v<Sha256Digest>);
    Sha256Digest digest{};
    if (!m_ok || crypto_hash_sha256_final(&m_state->state, digest.data()) != 0) {
        m_ok = false;
        return std::nullopt;
    }
    m_ok = false;  // a finished state takes no more data
    return digest;
}

}  // namespace zarn
