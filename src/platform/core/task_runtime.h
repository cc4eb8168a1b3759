#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/backend.h"

namespace tavrin::platform {

// A small pool of worker threads running tasks in the order they were handed in; the threads are
// made when the first task comes. Destroying it runs the tasks still queued, then joins the
// workers.
class TaskRuntime {
public:
    // `workers` is clamped to 1..16; 0 picks 2 to 4 after the machine's core count.
    explicit TaskRuntime(std::size_t workers = 0);
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Thread-safe.
    void spawn(Task task);
    std::size_t worker_count() const { return planned_; }

private:
    void work(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<Task> queue_;
    std::size_t planned_ = 0;
    std::vector<std::jthread> workers_;
};

}  // namespace tavrin::platform
