#pragma once

#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// An answer that another process gives within its own bound, wanted on a
// thread that must not wait for it (the main thread). `ask` gives the answer
// found last, and starts finding the next on Qt's thread pool unless that is
// still under way: one question runs at a time, so what it asks needs no lock
// of its own. An answer older than `freshFor` says nothing any more: `ask` then
// gives `unknown`, as it does before the first answer.
template <typename T>
class LatestAnswer : public std::enable_shared_from_this<LatestAnswer<T>>
{
public:
    LatestAnswer(T unknown, std::chrono::milliseconds freshFor) : m_unknown(std::move(unknown)), m_freshFor(freshFor) {}

    T ask(std::function<T()> question)
    {
        if (!m_asking.exchange(true)) {
            QThreadPool::globalInstance()->start([self = this->shared_from_this(), question = std::move(question)] {
                T answer = question();
                {
                    const std::lock_guard lock(self->m_mutex);
                    self->m_latest = std::move(answer);
                    self->m_found = std::chrono::steady_clock::now();
                }
                self->m_asking = false;
            });
        }
        const std::lock_guard lock(m_mutex);
        if (!m_latest || std::chrono::steady_clock::now() - m_found > m_freshFor)
            return m_unknown;
        return *m_latest;
    }

private:
    const T m_unknown;
    const std::chrono::milliseconds m_freshFor;
    std::mutex m_mutex;
    std::optional<T> m_latest;
    std::chrono::steady_clock::time_point m_found;
    std::atomic<bool> m_asking{false};
};
