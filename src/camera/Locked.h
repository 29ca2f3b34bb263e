#pragma once

#include <mutex>
#include <utility>

// One value shared between threads. The lock is held only while the value is
// copied in or out; no other work happens under it, and no code holds two cells'
// locks at once.
template <typename T>
class Locked
{
public:
    explicit Locked(T value = T()) : m_value(std::move(value)) {}

    T get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    void set(T value)
    {
        {
            std::lock_guard lock(m_mutex);
            std::swap(m_value, value);
        }
        // The old value (perhaps the last reference to a frame) is released
        // after the lock, here, as `value` goes out of scope.
    }

private:
    mutable std::mutex m_mutex;
    T m_value;
};
