// A bound on bytes held at once by one stage (the unpacked data of files
// decoded ahead): Take waits until the bytes fit, and a Reservation gives
// them back when it goes, whoever drops the file. Close ends every wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zarn {

class ByteBudget {
public:
    explicit ByteBudget(std::uint64_t limit) : m_limit(limit) {}
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    class Reservation {
    public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept : m_budget(other.m_budget), m_bytes(other.m_bytes) {
            other.m_budget = nullptr;
        }
        Reservation& operator=(Reservation&& other) noexcept {
            if (this != &other) {
                Release();
                m_budget = other.m_budget;
                m_bytes = other.m_bytes;
                other.m_budget = nullptr;
            }
            return *this;
        }
        ~Reservation() { Release(); }
        explicit operator bool() const { return m_budget != nullptr; }

    private:
        friend class ByteBudget;
        Reservation(ByteBudget* budget, std::uint64_t bytes) : m_budget(budget), m_bytes(bytes) {}
        void Release() {
            if (m_budget) m_budget->Give(m_bytes);
            m_budget = nullptr;
        }
        ByteBudget* m_budget = nullptr;
        std::uint64_t m_bytes = 0;
    };

    // Waits until `bytes` more fit under the limit (always, once nothing is
    // held); an empty reservation once closed.
    Reservation Take(std::uint64_t bytes) {
        std::unique_lock lock(m_mutex);
        m_freed.wait(lock, [&] { return m_closed || m_held == 0 || m_held + bytes <= m_limit; });
        if (m_closed) return {};
        m_held += bytes;
        return {this, bytes};
    }
    void Close() {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_freed.notify_all();
    }

private:
    void Give(std::uint64_t bytes) {
        {
            std::lock_guard lock(m_mutex);
            m_held -= bytes;
        }
        m_freed.notify_all();
    }

    const std::uint64_t m_limit;
    std::mutex m_mutex;
    std::condition_variable m_freed;
    std::uint64_t m_held = 0;
    bool m_closed = false;
};

}  // namespace zarn
