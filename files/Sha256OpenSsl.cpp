// zarn::Sha256 on OpenSSL's EVP digests: the Linux build's backend (see Sha256.h).
#include "files/Sha256.h"

#include <openssl/evp.h>

namespace zarn {

namespace {

struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

struct Sha256::State {
    std::unique_ptr<EVP_MD_CTX, ContextFree> context{EVP_MD_CTX_new()};
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {
    m_ok = m_state->context && EVP_DigestInit_ex(m_state->context.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

void Sha256::Add(const std::uint8_t* data, std::size_t size) {
    if (m_ok && size != 0) m_ok = EVP_DigestUpdate(m_state->context.get(), data, size) == 1;
}

std::optional<Sha256Digest> Sha256::Finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    const bool done = m_ok && EVP_DigestFinal_ex(m_state->context.get(), digest.data(), &length) == 1;
    m_ok = false;  // a finished state takes no more data
    if (!done || length != digest.size()) return std::nullopt;
    return digest;
}

}  // namespace zarn
