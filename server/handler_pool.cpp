/*
 * Each thread loops in work, taking jobs from a deque guarded by mutex_ and woken by wake_.
 * try_submit refuses at capacity instead of blocking. finish sets finishing_, so the threads drain
 * the queue and then return.
 */
#include "server/handler_pool.hpp"

namespace pelorin::server {

HandlerPool::HandlerPool(std::size_t threads, std::size_t queue_capacity) : capacity_(queue_capacity) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

HandlerPool::~HandlerPool() { finish(); }

bool HandlerPool::try_submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        // For example, with capacity 64 and 64 jobs waiting, the 65th is refused until a thread
        // takes one; with capacity 0, every job is refused.
        if (finishing_ || jobs_.size() >= capacity_) return false;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void HandlerPool::finish() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
}

void HandlerPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return finishing_ || !jobs_.empty(); });
            // The queue can be empty here only once finishing_ is set, so every queued job runs
            // before a thread ends.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs outside the lock so other threads keep taking jobs; an exception escaping a job
        // reaches the thread's top and calls std::terminate.
        job();
    }
}

}  // namespace pelorin::server
