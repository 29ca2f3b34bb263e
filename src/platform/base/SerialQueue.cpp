#include "platform/base/SerialQueue.h"

#include <QThread>

#include <future>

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
        m_wake.notify_one();
    m_thread->wait();
    delete m_thread;
}

bool SerialQueue::takeSleeper()
{
    if (!m_sleeping)
        return false;
    m_sleeping = false;
    return true;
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
        m_wake.notify_one();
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
        if (m_sleeping && m_jobs.empty())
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
                m_sleeping = true;
                m_wake.wait(lock, [this] { return !m_sleeping; });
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
