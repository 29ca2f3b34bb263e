#pragma once

#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// An answer that another process gives within its own bound, wanted on a
// thread that must not wait for it (the main thread). `ask` gives the answer
// found last, `initial` until the first is found, and starts finding the next
// on Qt's thread pool unless that is still under way: one question runs at a
// time, so what it asks needs no lock of its own.
template <typename T>
class LatestAnswer : public std::enable_shared_from_this<LatestAnswer<T>>
{
public:
    explicit LatestAnswer(T initial) : m_latest(std::move(initial)) {}

    T ask(std::function<T()> question)
    {
        if (!m_asking.exchange(true)) {
            QThreadPool::globalInstance()->start([self = this->shared_from_this(), question = std::move(question)] {
                T answer = question();
                {
                    const std::lock_guard lock(self->m_mutex);
                    self->m_latest = std::move(answer);
                }
                self->m_asking = false;
            });
        }
        const std::lock_guard lock(m_mutex);
        return m_latest;
    }

private:
    std::mutex m_mutex;
    T m_latest;
    std::atomic<bool> m_asking{false};
};
