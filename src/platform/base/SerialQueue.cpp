#include "platform/base/SerialQueue.h"

#include <QThread>

#include <future>

#ifdef __linux__
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

SerialQueue::SerialQueue(QString label) : m_label(std::move(label))
{
    m_thread = QThread::create([this] { run(); });
    m_thread->setObjectName(m_label);
    m_thread->start();
}

SerialQueue::~SerialQueue()
{
    bool wake;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        wake = takeSleeper();
    }
    if (wake)
        wakeSleeper();
    m_thread->wait();
    delete m_thread;
}

bool SerialQueue::takeSleeper()
{
    if (m_sleeping.load(std::memory_order_relaxed) == 0)
        return false;
    m_sleeping.store(0, std::memory_order_release);
    return true;
}

void SerialQueue::wakeSleeper()
{
#ifdef __linux__
    syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&m_sleeping), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#else
    m_sleeping.notify_one();
#endif
}

void SerialQueue::sleep()
{
    // Until a waker clears the word; a wake that came first finds it cleared and
    // the wait returns at once, and a spurious return just waits again.
    while (m_sleeping.load(std::memory_order_acquire) != 0) {
#ifdef __linux__
        syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&m_sleeping), FUTEX_WAIT_PRIVATE, 1, nullptr, nullptr, 0);
#else
        m_sleeping.wait(1, std::memory_order_acquire);
#endif
    }
}

void SerialQueue::async(std::function<void()> job)
{
    bool wake;
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        wake = takeSleeper();
    }
    // Outside the lock, so that the woken worker does not have to wait for it.
    if (wake)
        wakeSleeper();
}

void SerialQueue::sync(std::function<void()> job)
{
    if (QThread::currentThread() == m_thread) {
        job();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    async([&] {
        job();
        done.set_value();
    });
    finished.wait();
}

void SerialQueue::drain()
{
    if (QThread::currentThread() == m_thread)
        return; // the job running now was queued before this call
    {
        // A sleeping worker with nothing queued has run everything; the lock it
        // took before it went to sleep orders that work before our return.
        std::lock_guard lock(m_mutex);
        if (m_sleeping.load(std::memory_order_relaxed) != 0 && m_jobs.empty())
            return;
    }
    sync([] {});
}

void SerialQueue::run()
{
    std::vector<std::function<void()>> batch;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (m_jobs.empty()) {
                if (m_stopping)
                    return; // nothing left to run
                m_sleeping.store(1, std::memory_order_relaxed);
                lock.unlock();
                sleep();
                continue;
            }
            batch.swap(m_jobs);
        }
        for (auto &job : batch) {
            job();
            job = nullptr; // its captures go now, as they would after a lone job
        }
        batch.clear(); // keeps the capacity for the next batch
    }
}
