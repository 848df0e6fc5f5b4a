#pragma once
// The event loop of the main thread and the task runtime: a small pool of workers for
// spawn() and a blocking pool that grows with demand for spawn_blocking().
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vornak::host {

class EventLoop {
public:
    // Queues a task; tasks run one at a time, in the order they were posted.
    void post(std::function<void()> task);
    // Runs queued tasks on the calling thread, for ever.
    [[noreturn]] void run();
    bool on_loop_thread() const;

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::thread::id thread_;
};

// One thread of its own, started with the first task: tasks run one at a time, in the order
// they were posted, off whichever thread posted them. What it holds outlives it, so a queue
// that goes away leaves its thread waiting on nothing of the owner's.
class SerialQueue {
public:
    void post(std::function<void()> task);

private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        std::deque<std::function<void()>> queue;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::once_flag started_;
};

// A fixed number of workers, started with the first task.
class WorkerPool {
public:
    explicit WorkerPool(size_t threads) : size_(threads) {}
    void spawn(std::function<void()> task);

private:
    const size_t size_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    size_t started_ = 0;
};

// One thread per job in flight: a job never waits behind another. Idle threads stay a while
// to serve the next job, then end.
class BlockingPool {
public:
    void spawn(std::function<void()> job);
    size_t threads() const;

private:
    void worker();
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    size_t idle_ = 0;
    size_t threads_ = 0;
};

}  // namespace vornak::host
