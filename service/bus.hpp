// SPDX-License-Identifier: Apache-2.0
// A thin RAII layer over sd-bus and sd-event: each handle releases its
// reference on every path, and none is copied without taking one.
#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <utility>

namespace snmpusersd {

// One owned reference of an sd-bus or sd-event object. Ref and Unref are the
// library's own reference functions, so a copy takes a reference of its own.
template <typename T, T* (*Ref)(T*), T* (*Unref)(T*)>
class Handle {
public:
    Handle() = default;
    // Takes over a reference the caller owns (what an sd_*_new returns).
    static Handle adopt(T* raw) {
        Handle h;
        h.raw_ = raw;
        return h;
    }
    // Takes a new reference of an object someone else owns.
    static Handle share(T* raw) { return adopt(raw != nullptr ? Ref(raw) : nullptr); }

    Handle(const Handle& other) : raw_(other.raw_ != nullptr ? Ref(other.raw_) : nullptr) {}
    Handle(Handle&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
    Handle& operator=(Handle other) noexcept {
        std::swap(raw_, other.raw_);
        return *this;
    }
    ~Handle() {
        if (raw_ != nullptr) {
            Unref(raw_);
        }
    }

    T* get() const { return raw_; }
    // For the out-parameter of an sd_* call; drops what it held.
    T** out() {
        *this = Handle();
        return &raw_;
    }
    explicit operator bool() const { return raw_ != nullptr; }

private:
    T* raw_ = nullptr;
};

using Bus = Handle<sd_bus, sd_bus_ref, sd_bus_unref>;
using Message = Handle<sd_bus_message, sd_bus_message_ref, sd_bus_message_unref>;
using Slot = Handle<sd_bus_slot, sd_bus_slot_ref, sd_bus_slot_unref>;
using Creds = Handle<sd_bus_creds, sd_bus_creds_ref, sd_bus_creds_unref>;
using Event = Handle<sd_event, sd_event_ref, sd_event_unref>;
using EventSource = Handle<sd_event_source, sd_event_source_ref, sd_event_source_unref>;

// An sd_bus_error that frees itself.
class BusError {
public:
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&error_); }
    sd_bus_error* get() { return &error_; }
    bool is_set() const { return sd_bus_error_is_set(&error_) != 0; }
    const char* name() const { return error_.name; }
    const char* message() const { return error_.message; }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// The effective uid of the peer that sent the message, as the bus daemon
// knows it from the peer's socket, never from the message itself; -1 when
// the bus cannot tell.
long sender_uid(sd_bus_message* message);

}  // namespace snmpusersd
