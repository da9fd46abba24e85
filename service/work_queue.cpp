// SPDX-License-Identifier: Apache-2.0
#include "work_queue.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "errors.hpp"

namespace snmpusersd {

// Passes jobs from the bus thread to one worker and their results back through two queues under
// one mutex. The worker sleeps on a condition variable, while the event loop is woken through the
// eventfd. The thread starts only after the descriptor is known to be good, since the worker
// writes to it.
WorkQueue::WorkQueue() : event_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (event_fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    worker_ = std::thread([this] { run_worker(); });
}

WorkQueue::~WorkQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The worker must be joined before the descriptor is closed, because a job that is ending
    // still writes to it.
    wake_.notify_one();
    worker_.join();
    ::close(event_fd_);
}

void WorkQueue::push(Work work, Finish finish) {
    auto job = std::make_unique<Job>();
    job->work = std::move(work);
    job->finish = std::move(finish);
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void WorkQueue::run_finished() {
    uint64_t ignored = 0;
    // The read resets the counter before the queue is taken. In the other order, a job finishing
    // in between would lose its wake-up and wait for the next one.
    while (::read(event_fd_, &ignored, sizeof ignored) < 0 && errno == EINTR) {
    }
    std::deque<std::unique_ptr<Job>> done;
    {
        std::lock_guard lock(mutex_);
        // Taking the whole queue lets the finishes run without the mutex, so a finish may call
        // push.
        done.swap(finished_);
    }
    for (auto& job : done) {
        job->finish(job->result);
    }
}

void WorkQueue::run_worker() {
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            // Checked before the queue, so jobs still waiting are not started.
            if (stopping_) {
                return;
            }
            job = std::move(waiting_.front());
            waiting_.pop_front();
        }
        try {
            errors::forget_library_lines();
            job->result = job->work();
        } catch (const std::exception&) {
            job->result = JobResult{};
            job->result.error_name = "org.snmpusers.Users1.Error.IO";
            job->result.error_text = "the service ran out of memory";
        }
        // The work (and what it captured, such as the secrets descriptor)
        // goes here, on the worker; the finish goes back to the bus thread.
        job->work = nullptr;
        {
            std::lock_guard lock(mutex_);
            finished_.push_back(std::move(job));
        }
        const uint64_t one = 1;
        while (::write(event_fd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace snmpusersd
