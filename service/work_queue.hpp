// SPDX-License-Identifier: Apache-2.0
// One worker thread that runs the library's calls in the order they were
// queued, so that the bus thread never waits on the lock or on the agent's
// init script. A job has two halves: `work` runs on the worker and touches
// no bus object; `finish` runs back on the bus thread with work's result
// (replies, signals). Only the bus thread ever holds or destroys a finish.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "users_model.hpp"

namespace snmpusersd {

// What a job's work gives back to the bus thread.
struct JobResult {
    const char* error_name = nullptr;  // a D-Bus error name; null on success
    std::string error_text;
    bool answer = false;                // CheckPassword's
    std::optional<Snapshot> snapshot;   // the files as the job left them
};

class WorkQueue {
public:
    using Work = std::function<JobResult()>;
    using Finish = std::function<void(JobResult&)>;

    WorkQueue();
    ~WorkQueue();  // waits for the job that runs, drops the others
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // Readable when finished jobs wait for run_finished(); for the event loop.
    int finished_fd() const { return event_fd_; }
    void push(Work work, Finish finish);
    // On the bus thread: runs the finish of every job done so far, in order.
    void run_finished();

private:
    struct Job {
        Work work;
        Finish finish;
        JobResult result;
    };
    void run_worker();

    int event_fd_ = -1;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::unique_ptr<Job>> waiting_;
    std::deque<std::unique_ptr<Job>> finished_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace snmpusersd
