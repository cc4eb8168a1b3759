/*
 * Runs handed-in tasks first in, first out on jthreads that share one mutex-guarded queue and
 * condition variable; the first spawn call starts every planned worker.
 */
#include "platform/core/task_runtime.h"

#include <algorithm>

namespace tavrin::platform {

TaskRuntime::TaskRuntime(std::size_t workers) {
    // hardware_concurrency may return 0, which this clamp turns into 2.
    if (workers == 0) workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
    planned_ = std::clamp<std::size_t>(workers, 1, 16);
}

TaskRuntime::~TaskRuntime() {
    for (auto& worker : workers_) worker.request_stop();
    ready_.notify_all();
    workers_.clear();  // joins
}

void TaskRuntime::spawn(Task task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
        if (workers_.empty()) {
            workers_.reserve(planned_);
            for (std::size_t i = 0; i < planned_; ++i) {
                workers_.emplace_back([this](std::stop_token stop) { work(stop); });
            }
        }
    }
    // Notified after the lock is released, so the woken worker does not block on the mutex at
    // once.
    ready_.notify_one();
}

void TaskRuntime::work(std::stop_token stop) {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            // Returns on a stop request only once the queue is empty: queued work is drained.
            ready_.wait(lock, stop, [this] { return !queue_.empty(); });
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

}  // namespace tavrin::platform
