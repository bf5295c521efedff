// Ownership of one OS socket: closed when the handle goes away, movable, never copied.
#pragma once

#include <cstdint>
#include <utility>

namespace zarn::platform {

// Wide enough for a POSIX descriptor and for a Winsock SOCKET alike.
using NativeSocket = std::intptr_t;
inline constexpr NativeSocket kInvalidSocket = -1;

class SocketHandle {
public:
    SocketHandle() = default;
    explicit SocketHandle(NativeSocket native) : m_native(native) {}
    ~SocketHandle() { Close(); }
    SocketHandle(SocketHandle&& other) noexcept : m_native(other.Release()) {}
    SocketHandle& operator=(SocketHandle&& other) noexcept {
        if (this != &other) {
            Close();
            m_native = other.Release();
        }
        return *this;
    }
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;

    bool Valid() const { return m_native != kInvalidSocket; }
    NativeSocket Native() const { return m_native; }
    // Gives up ownership without closing.
    NativeSocket Release() { return std::exchange(m_native, kInvalidSocket); }
    // Closes the socket now (a plain close: whatever lingering was set applies).
    void Close();

private:
    NativeSocket m_native = kInvalidSocket;
};

}  // namespace zarn::platform
