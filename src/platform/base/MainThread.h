#pragma once

#include <functional>

// The one hop to the main thread. Threads other than the main one (audio
// callbacks, serial queues, the thread pool) never touch shared state
// themselves: they post the work here, and it runs later from the main thread's
// event loop, in the order posted.
namespace MainThread {

// Queues the work on the main thread, even when called from it. Dropped when the
// application object is gone (the process is ending). Safe from any thread.
void post(std::function<void()> work);

} // namespace MainThread
