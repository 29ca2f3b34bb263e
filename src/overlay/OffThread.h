#pragma once

#include "platform/base/MainThread.h"

#include <QThreadPool>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

// Runs blocking work (hashing, file copies, folder moves) on Qt's thread pool
// and resumes the awaiting coroutine, which runs on the main thread, there:
//     const bool ok = co_await OffThread::run([=] { return hashMatches(path); });
// An exception thrown by the job is thrown again at the co_await, with its own
// type. run() is a plain function returning an awaiter rather than a coroutine,
// and callers make their lambdas outside coroutine bodies: GCC 12 miscompiles a
// lambda with non-trivial captures there and destroys its captures twice.
namespace OffThread {

template <typename R>
class Awaiter
{
public:
    explicit Awaiter(std::function<R()> job) : m_state(std::make_shared<State>()) { m_state->job = std::move(job); }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> awaiting)
    {
        // The job's end hops to the main thread, so the coroutine resumes there,
        // from the event loop.
        auto state = m_state;
        state->awaiting = awaiting;
        QThreadPool::globalInstance()->start([state] {
            try {
                if constexpr (std::is_void_v<R>)
                    state->job();
                else
                    state->value.emplace(state->job());
            } catch (...) {
                state->error = std::current_exception();
            }
            state->job = nullptr; // drop the captures on the worker, before resuming
            MainThread::post([state] { state->awaiting.resume(); });
        });
    }

    R await_resume()
    {
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        if constexpr (!std::is_void_v<R>)
            return std::move(*m_state->value);
    }

private:
    struct Empty
    {};
    struct State
    {
        std::function<R()> job;
        std::conditional_t<std::is_void_v<R>, Empty, std::optional<R>> value;
        std::exception_ptr error;
        std::coroutine_handle<> awaiting;
    };
    std::shared_ptr<State> m_state;
};

template <typename Job>
Awaiter<std::invoke_result_t<Job>> run(Job job)
{
    return Awaiter<std::invoke_result_t<Job>>(std::function<std::invoke_result_t<Job>()>(std::move(job)));
}

} // namespace OffThread
