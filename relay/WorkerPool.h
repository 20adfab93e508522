// A fixed number of threads that run jobs from a bounded queue: a job that finds every
// thread busy and the queue full is refused, so a flood is answered at once instead of
// piling up.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Relay {

class WorkerPool {
  public:
    WorkerPool(std::size_t threads, std::size_t maxQueued);
    // Runs the jobs still queued, then joins the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False (and the job dropped) when the queue is full.
    bool tryPost(std::function<void()> job);

  private:
    void run();

    std::size_t _maxQueued;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::function<void()>> _jobs;
    std::size_t _idle = 0;
    bool _stopping = false;
    std::vector<std::thread> _threads;
};

}  // namespace Relay
