// SPDX-License-Identifier: Apache-2.0
#include "file_watcher.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace snmpusersd {
namespace {

// The folders and, in each, the names whose change may change what is shown.
struct Watched {
    const char* folder;
    // Unused places are null, so a reader of the array must test each entry before comparing it.
    const char* names[3];
};
constexpr Watched watched[] = {
    {"/conf", {"snmp_users.conf", "snmpcfg.conf", nullptr}},
    {"/conf/snmp", {"snmpd.conf", nullptr, nullptr}},
    {"/run", {"snmpusers.changed", "snmpusers.erased", nullptr}},
};
// The last two are options of the watch, not events: the path must be a folder, and files already
// unlinked from it stop reporting.
constexpr uint32_t watched_events = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                    IN_ATTRIB | IN_ONLYDIR | IN_EXCL_UNLINK;

// The folder an event came from is not compared, so a listed name counts in whichever watched
// folder it appears; at worst that costs an extra rebuild.
bool is_watched_name(const char* name) {
    for (const auto& w : watched) {
        for (const char* n : w.names) {
            if (n != nullptr && std::strcmp(n, name) == 0) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

FileWatcher::FileWatcher(sd_event* event, std::chrono::milliseconds settle, std::function<void()> changed)
    : event_(event), settle_(settle), changed_(std::move(changed)),
      fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "inotify_init1");
    }
    watch_folders();
    const int r = sd_event_add_io(event_, io_.out(), fd_, EPOLLIN, &FileWatcher::on_inotify, this);
    // The destructor does not run when a constructor throws, so the descriptor is closed here by
    // hand.
    if (r < 0) {
        ::close(fd_);
        throw std::system_error(-r, std::generic_category(), "sd_event_add_io");
    }
}

FileWatcher::~FileWatcher() {
    // The handles are released only after this body, so both sources are switched off before the
    // descriptor they depend on is closed.
    sd_event_source_set_enabled(timer_.get(), SD_EVENT_OFF);
    sd_event_source_set_enabled(io_.get(), SD_EVENT_OFF);
    ::close(fd_);
}

void FileWatcher::watch_folders() {
    for (const auto& w : watched) {
        // A folder that is missing now is not watched; the rebuild at start
        // and after every change of the service still covers what is there.
        ::inotify_add_watch(fd_, w.folder, watched_events);
    }
}

int FileWatcher::on_inotify(sd_event_source*, int fd, uint32_t, void* self_raw) {
    auto* self = static_cast<FileWatcher*>(self_raw);
    alignas(inotify_event) char buffer[4096];
    bool relevant = false;
    // The descriptor is non-blocking: reading goes on until nothing is left, or the loop would
    // wake again for the rest.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            // An overflow means the kernel dropped events, so any file may have changed; that
            // record carries no name.
            relevant = relevant || (e->mask & IN_Q_OVERFLOW) != 0 || (e->len > 0 && is_watched_name(e->name));
            // Records vary in length: "snmpd.conf" is padded to 16 bytes, so with its 16-byte
            // header the step is 32.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    int armed = SD_EVENT_OFF;
    if (self->timer_) {
        sd_event_source_get_enabled(self->timer_.get(), &armed);
    }
    // A rebuild already due takes these events too: a steady stream of
    // changes still gets one rebuild per settle time, never none.
    if (relevant && armed == SD_EVENT_OFF) {
        uint64_t now = 0;
        sd_event_now(self->event_, CLOCK_MONOTONIC, &now);
        // sd-event counts in microseconds: a settle time of 200 ms adds 200000.
        const uint64_t due = now + static_cast<uint64_t>(self->settle_.count()) * 1000;
        // The timer is made at the first relevant event and reused; being one-shot, it is off
        // again once it fires, which the test above relies on.
        if (self->timer_) {
            sd_event_source_set_time(self->timer_.get(), due);
            sd_event_source_set_enabled(self->timer_.get(), SD_EVENT_ONESHOT);
        } else {
            // Accuracy 0 selects the library's default of 250 ms, so the timer may fire that much
            // after it is due.
            sd_event_add_time(self->event_, self->timer_.out(), CLOCK_MONOTONIC, due, 0, &FileWatcher::on_settled,
                              self);
        }
    }
    return 0;
}

int FileWatcher::on_settled(sd_event_source*, uint64_t, void* self_raw) {
    static_cast<FileWatcher*>(self_raw)->changed_();
    return 0;
}

}  // namespace snmpusersd
