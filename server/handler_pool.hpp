#pragma once
// The threads that run request handlers, fed by the listener's I/O threads through a bounded
// queue: when it is full the caller learns at once (and answers "later"), so requests never
// wait unseen.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pelorin::server {

class HandlerPool {
public:
    HandlerPool(std::size_t threads, std::size_t queue_capacity);
    ~HandlerPool();  // finishes what is queued
    HandlerPool(const HandlerPool&) = delete;
    HandlerPool& operator=(const HandlerPool&) = delete;

    // Queues the job; false when the queue is full or the pool is finishing.
    bool try_submit(std::function<void()> job);
    // Runs what is queued, then ends the threads.
    void finish();

private:
    void work();

    std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool finishing_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace pelorin::server
