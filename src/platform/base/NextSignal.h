#pragma once

#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>

// Waits for a signal's next emission, resuming from the event loop:
//     const auto [attempt, failure] = co_await Signals::next(this, &Mic::settled);
//     const std::optional<bool> ok = co_await Signals::next(job, &Job::finished, 2s);
// The value is the signal's argument, a tuple of its arguments, or an empty tuple.
//
// QCoro's own signal wait resumes once per queued delivery: a signal emitted
// twice before the loop delivers the first (or emitted as its time limit runs
// out) resumes the coroutine a second time, after it has moved on or its frame
// is gone. Here the first delivery or the time limit ends the wait, and whatever
// was already queued finds it over.
namespace Signals {

namespace detail {

template <typename>
struct Arguments;

template <typename R, typename T, typename... A>
struct Arguments<R (T::*)(A...)>
{
    using Tuple = std::tuple<std::remove_cvref_t<A>...>;
};

template <typename Tuple>
struct Single
{
    using Type = Tuple;
};

template <typename A>
struct Single<std::tuple<A>>
{
    using Type = A;
};

template <typename Signal>
using Value = typename Single<typename Arguments<Signal>::Tuple>::Type;

template <typename T, typename Signal>
class NextAwaiter
{
public:
    NextAwaiter(T *sender, Signal signal, std::chrono::milliseconds limit)
        : m_sender(sender), m_signal(signal), m_limit(limit), m_state(std::make_shared<State>())
    {
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> awaiting)
    {
        m_state->awaiting = awaiting;
        // The deliveries and the timer hold the state, so a late one finds it
        // over rather than freed.
        auto state = m_state;
        state->connection = QObject::connect(
            m_sender, m_signal, m_sender,
            [state](const auto &...args) {
                if (state->over)
                    return;
                state->value.emplace(args...);
                state->finish();
            },
            Qt::QueuedConnection);
        if (m_limit.count() >= 0) {
            state->timer.reset(new QTimer);
            state->timer->setSingleShot(true);
            QObject::connect(state->timer.get(), &QTimer::timeout, state->timer.get(), [state] {
                if (!state->over)
                    state->finish();
            });
            state->timer->start(m_limit);
        }
    }

    std::optional<Value<Signal>> await_resume() { return std::move(m_state->value); }

private:
    struct LaterDelete
    {
        // The timer may be the one whose timeout is running.
        void operator()(QTimer *timer) const { timer->deleteLater(); }
    };

    struct State
    {
        std::optional<Value<Signal>> value;
        std::coroutine_handle<> awaiting;
        QMetaObject::Connection connection;
        std::unique_ptr<QTimer, LaterDelete> timer;
        bool over = false;

        void end()
        {
            over = true;
            QObject::disconnect(connection);
            if (timer) {
                timer->stop();
                timer.reset(); // its connection holds this state
            }
        }

        void finish()
        {
            end();
            awaiting.resume();
        }
    };

    T *m_sender;
    Signal m_signal;
    std::chrono::milliseconds m_limit;
    std::shared_ptr<State> m_state;
};

} // namespace detail

// The awaiter is a local of these coroutines, never a temporary in the caller's
// co_await: GCC 12 can destroy a temporary awaiter twice.
template <typename T, typename Signal>
QCoro::Task<std::optional<detail::Value<Signal>>> next(T *sender, Signal signal, std::chrono::milliseconds limit)
{
    detail::NextAwaiter<T, Signal> awaiter(sender, signal, limit);
    co_return co_await awaiter;
}

template <typename T, typename Signal>
QCoro::Task<detail::Value<Signal>> next(T *sender, Signal signal)
{
    detail::NextAwaiter<T, Signal> awaiter(sender, signal, std::chrono::milliseconds(-1));
    std::optional<detail::Value<Signal>> value = co_await awaiter;
    co_return std::move(*value);
}

} // namespace Signals
