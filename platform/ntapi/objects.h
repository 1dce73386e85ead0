// Opening, transferring and closing the objects of the namespace: partition
// devices, files on their volumes, the keyboard and the restart driver.
// Called with the state lock held.
#pragma once

#include "names.h"
#include "state.h"

namespace nt::sim {

// What device_control answers when the restart driver has recorded the
// restart: the caller ends the process once the lock is released.
inline constexpr NTSTATUS STATUS_PENDING_RESTART = 0x20000001;

struct OpenRequest {
    ACCESS_MASK access = 0;  // generic rights mapped
    ULONG attributes = 0;
    ULONG share = 0;
    ULONG disposition = FILE_OPEN;
    ULONG options = 0;
};

NTSTATUS open_device(State& s, machine::Machine& m, const Destination& d, const OpenRequest& r, Object& out);
NTSTATUS device_transfer(machine::Machine& m, Object& o, bool write, void* buffer, ULONG length,
                         const LARGE_INTEGER* offset, ULONG_PTR& done);
// A flush of the disk a device handle names.
NTSTATUS device_flush(machine::Machine& m, Object& o);
NTSTATUS device_control(machine::Machine& m, Object& o, ULONG code, void* out, ULONG out_length, ULONG_PTR& done);

NTSTATUS open_file(State& s, machine::Machine& m, const Destination& d, const OpenRequest& r, Object& out,
                   ULONG_PTR& information);
NTSTATUS file_transfer(State& s, Object& o, bool write, void* buffer, ULONG length, const LARGE_INTEGER* offset,
                       ULONG_PTR& done);
// The handle has left the table: changed data go back to the volume, a file
// to be deleted goes when no handle is left.
NTSTATUS close_file(State& s, machine::Machine& m, Object& o);

// Whether a handle on the partition device keeps the system from writing its
// volume: opened for writing without sharing writes.
bool writes_held_off(const State& s, int disk, int partition);

// The byte offset of a transfer: the given one, else the handle's position
// (synchronous handles only).
NTSTATUS transfer_offset(const Object& o, const LARGE_INTEGER* offset, std::uint64_t& at);

}  // namespace nt::sim
