// SPDX-License-Identifier: Apache-2.0
// Watches the folders of the files that hold the users, so that a change
// made outside the service (the tool, another caller of the library, the
// agent writing its store) is shown too. The library replaces files by
// rename, so the folders are watched, not the files; a burst of events
// (one change replaces several files) asks for one rebuild after a short
// quiet time.
#pragma once

#include <chrono>
#include <functional>

#include "bus.hpp"

namespace snmpusersd {

class FileWatcher {
public:
    // `changed` runs on the event loop once events have been quiet for `settle`.
    FileWatcher(sd_event* event, std::chrono::milliseconds settle, std::function<void()> changed);
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

private:
    static int on_inotify(sd_event_source*, int fd, uint32_t, void* self);
    static int on_settled(sd_event_source*, uint64_t, void* self);
    void watch_folders();

    sd_event* event_;
    std::chrono::milliseconds settle_;
    std::function<void()> changed_;
    int fd_ = -1;
    EventSource io_;
    EventSource timer_;
};

}  // namespace snmpusersd
