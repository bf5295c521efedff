/*
 * Runs each piece through a size count, a byte sum and an OpenSSL SHA-256 state. Add takes the
 * pieces in file order and Finish ends the hash; the first failure clears m_ok, after which both
 * return false.
 */
#include "server/ContentDigest.h"

#include <openssl/evp.h>

#include "files/ByteSum.h"

namespace zarn::server {

struct ContentDigest::Hash {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~Hash() { EVP_MD_CTX_free(context); }
};

std::string ToHex(const Sha256& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        // High half first, so 0x3a becomes "3" and then "a".
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0xf]);
    }
    return hex;
}

ContentDigest::ContentDigest() : m_hash(std::make_unique<Hash>()) {
    m_ok = m_hash->context != nullptr && EVP_DigestInit_ex(m_hash->context, EVP_sha256(), nullptr) == 1;
}

// Defined here because unique_ptr needs the complete Hash type to delete it.
ContentDigest::~ContentDigest() = default;

bool ContentDigest::Add(const std::uint8_t* data, std::size_t size) {
    if (!m_ok) return false;
    m_size += size;
    m_byteSum = AddBytes(m_byteSum, data, size);
    m_ok = EVP_DigestUpdate(m_hash->context, data, size) == 1;
    return m_ok;
}

bool ContentDigest::Finish(ContentFacts& facts) {
    if (!m_ok) return false;
    unsigned int length = 0;
    m_ok = EVP_DigestFinal_ex(m_hash->context, facts.sha256.data(), &length) == 1 && length == facts.sha256.size();
    facts.size = m_size;
    facts.byteSum = m_byteSum;
    return m_ok;
}

}  // namespace zarn::server
