// Calls that other threads hand to the window thread.
//
// A worker thread may not touch widgets; it posts a call instead, which the window thread
// runs when its main loop (or a pumped wait) next dispatches events. Calls run in the order
// they were posted. The owner can also run what is still queued at once (`flush`), so that
// a call made on the window thread after the worker has ended sees every earlier post.
// Once the owner is gone, posted calls are dropped.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace Velmora {

class PostedCalls {
  public:
    PostedCalls();
    ~PostedCalls();
    PostedCalls(const PostedCalls&) = delete;
    PostedCalls& operator=(const PostedCalls&) = delete;

    // Any thread.
    void post(std::function<void()> call);
    // Window thread: runs every queued call now.
    void flush();

  private:
    struct Queue {
        std::mutex mutex;
        std::deque<std::function<void()>> calls;
        bool scheduled = false;  // a dispatch of the queue is pending in the main context
        bool closed = false;     // the owner is gone
    };
    static int dispatch(void* queue);
    static void run(Queue& queue);

    std::shared_ptr<Queue> _queue;
};

}  // namespace Velmora
