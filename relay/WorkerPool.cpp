/*
 * Each thread loops in run, taking jobs from the deque under the one mutex. tryPost admits a job
 * only while the queue is shorter than the idle threads plus maxQueued. The destructor sets
 * _stopping, wakes every thread and joins them.
 */
#include "relay/WorkerPool.h"

namespace Relay {

WorkerPool::WorkerPool(std::size_t threads, std::size_t maxQueued) : _maxQueued(maxQueued) {
    _threads.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        _threads.emplace_back([this] { run(); });
    }
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    for (std::thread& thread : _threads) {
        thread.join();
    }
}

bool WorkerPool::tryPost(std::function<void()> job) {
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        // Idle threads take a job each at once; beyond them, the queue's room.
        if (_stopping || _jobs.size() >= _idle + _maxQueued) {
            return false;
        }
        _jobs.push_back(std::move(job));
    }
    _wake.notify_one();
    return true;
}

void WorkerPool::run() {
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        ++_idle;
        _wake.wait(lock, [this] { return _stopping || !_jobs.empty(); });
        --_idle;
        // The queue is empty here only when stopping, so the jobs still queued are all run before
        // a thread ends.
        if (_jobs.empty()) {
            return;
        }
        std::function<void()> job = std::move(_jobs.front());
        _jobs.pop_front();
        lock.unlock();
        job();
        // The job is destroyed before the lock is taken again, so whatever it holds is released
        // outside the mutex.
        job = nullptr;
        lock.lock();
    }
}

}  // namespace Relay
