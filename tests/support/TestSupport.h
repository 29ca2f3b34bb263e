#pragma once

#include "support/Deadlines.h"

#include <QList>
#include <QLoggingCategory>
#include <QString>

#include <mutex>
#include <optional>

// Collects the log lines written while it lives, so a test can check the exact
// text of a line (and that no secret ever reaches one).
class LogCapture
{
public:
    struct Line
    {
        QString category;
        QtMsgType type;
        QString message;
    };

    LogCapture();
    ~LogCapture();

    QList<Line> lines() const;
    // Messages of one category, "ai.brightloom.kestro." + the short name.
    QStringList messages(const QString &category) const;
    bool contains(const QString &text) const;
    // The first warning or error QML wrote, if any.
    std::optional<QString> qmlComplaint() const;

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    mutable std::mutex m_mutex;
    QList<Line> m_lines;
    QtMessageHandler m_previous = nullptr;
    LogCapture *m_outer = nullptr;
};

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <optional>

namespace TestSupport {

namespace detail {

template <typename T>
QCoro::Task<> runToEnd(QCoro::Task<T> &task, std::optional<T> &result, std::exception_ptr &error, bool &done,
                       QEventLoop &loop)
{
    try {
        result.emplace(co_await task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<> runToEnd(QCoro::Task<> &task, std::exception_ptr &error, bool &done, QEventLoop &loop)
{
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

} // namespace detail

// Runs a coroutine to its end in a nested event loop and gives back its result,
// or throws what it threw. (QCoro::waitFor loses an exception thrown after the
// coroutine first suspended, and then never returns.)
template <typename T>
T waitFor(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::runToEnd(task, result, error, done, loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

// Runs the event loop until the condition holds or the time is up, and answers
// whether it holds. Unlike QTest's waits it never sleeps between rounds, which
// would starve the web engine's message pump. Give a shorter time only to see
// that something does not happen within it.
template <typename Condition>
bool waitUntil(Condition condition, int timeoutMs = hangMs)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(5);
    loop.exec();
    return condition();
}

inline void waitFor(QCoro::Task<> task)
{
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::runToEnd(task, error, done, loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
}

// Copies `program` to <root>/Applications/Quillo.app/Contents/MacOS/Quillo, the
// path the camera accepts frames from, and answers that path (empty on failure).
QString installAsQuillo(const QString &root, const QString &program);

} // namespace TestSupport
