/*
 * Implements four task runners, each a deque of std::function guarded by a mutex and woken through
 * a condition variable. EventLoop drains its queue on whichever thread calls run. SerialQueue and
 * WorkerPool start detached threads lazily, on the first post or spawn. BlockingPool adds a thread
 * whenever idle ones cannot cover the queue, and lets each idle thread end after ten seconds.
 */
#include "runtime.hpp"

#include <chrono>
#include <cstdlib>

namespace vornak::host {

void EventLoop::post(std::function<void()> task) {
    {
        std::lock_guard lock(m_);
        queue_.push_back(std::move(task));
    }
    cv_.notify_one();
}

void EventLoop::run() {
    {
        std::lock_guard lock(m_);
        // Stored under the lock so on_loop_thread can read it from any thread. Before run, the id
        // is default-constructed and matches no running thread.
        thread_ = std::this_thread::get_id();
    }
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_);
            cv_.wait(lock, [&] { return !queue_.empty(); });
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // The task runs with the lock released, so it can post further tasks without deadlocking.
        task();
    }
}

bool EventLoop::on_loop_thread() const {
    std::lock_guard lock(m_);
    return thread_ == std::this_thread::get_id();
}

void SerialQueue::post(std::function<void()> task) {
    std::call_once(started_, [this] {
        // The thread holds its own copy of the state pointer, which keeps the queue alive
        // independently of the SerialQueue.
        std::thread([state = state_] {
            for (;;) {
                std::function<void()> t;
                {
                    std::unique_lock lock(state->m);
                    state->cv.wait(lock, [&] { return !state->queue.empty(); });
                    t = std::move(state->queue.front());
                    state->queue.pop_front();
                }
                t();
            }
        }).detach();
    });
    {
        std::lock_guard lock(state_->m);
        state_->queue.push_back(std::move(task));
    }
    state_->cv.notify_one();
}

void WorkerPool::spawn(std::function<void()> task) {
    std::lock_guard lock(m_);
    queue_.push_back(std::move(task));
    // A thread starts on each of the first size_ spawns; later spawns only queue the task and
    // notify.
    if (started_ < size_) {
        ++started_;
        std::thread([this] {
            for (;;) {
                std::function<void()> t;
                {
                    std::unique_lock l(m_);
                    cv_.wait(l, [&] { return !queue_.empty(); });
                    t = std::move(queue_.front());
                    queue_.pop_front();
                }
                t();
            }
        }).detach();
    }
    cv_.notify_one();
}

void BlockingPool::spawn(std::function<void()> job) {
    std::lock_guard lock(m_);
    queue_.push_back(std::move(job));
    // An idle thread is woken only if idle threads are at least as many as queued jobs. For
    // example, 1 idle thread with 2 queued jobs starts a new thread, so no job waits behind
    // another.
    if (idle_ >= queue_.size()) {
        cv_.notify_one();
        return;
    }
    ++threads_;
    std::thread([this] { worker(); }).detach();
}

size_t BlockingPool::threads() const {
    std::lock_guard lock(m_);
    return threads_;
}

void BlockingPool::worker() {
    std::unique_lock lock(m_);
    for (;;) {
        if (queue_.empty()) {
            ++idle_;
            // Returns false only when ten seconds pass with the queue still empty; the thread then
            // lowers the count and ends.
            const bool got = cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !queue_.empty(); });
            --idle_;
            if (!got) {
                --threads_;
                return;
            }
        }
        auto job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

}  // namespace vornak::host
