/*
 * Fills a message by copying bytes or by taking over another message's buffer, and changes the
 * target only once nothing can fail any more.
 */
#include "net/NetMessage.h"

#include <cstring>
#include <new>

namespace zarn {

bool NetMessage::Assign(std::int32_t id, const std::uint8_t* bytes, std::size_t count) {
    if (bytes == nullptr) return false;
    std::unique_ptr<std::uint8_t[]> copy;
    if (count != 0) {
        copy.reset(new (std::nothrow) std::uint8_t[count]);
        if (!copy) return false;
        std::memcpy(copy.get(), bytes, count);
    }
    m_id = id;
    m_payload = std::move(copy);
    m_size = count;
    return true;
}

bool NetMessage::TakeFrom(NetMessage* other) {
    if (other == nullptr) return false;
    // Without this, a message given itself would keep its bytes but end with size 0.
    if (other == this) return true;
    m_id = other->m_id;
    m_payload = std::move(other->m_payload);
    m_size = other->m_size;
    other->m_size = 0;
    return true;
}

}  // namespace zarn
