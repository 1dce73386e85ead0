// NtCreateFile and the calls on what it opened.
#include "keyboard.h"
#include "links.h"
#include "objects.h"
#include "threads.h"

#include <cstring>

namespace nt {
namespace {

// Callers in this file refuse a null block before they get here, so the null test is only a second
// guard. Status and Information are set together, so the two agree.
void set_io(IO_STATUS_BLOCK* io, NTSTATUS st, ULONG_PTR information) {
    if (!io) return;
    io->Status = st;
    io->Information = information;
}

// Shared body of NtReadFile and NtWriteFile. The handle is looked up under the state lock and its
// kind picks the routine; device and file transfers finish under that lock, while a keyboard read
// is only checked there and waits afterwards. A null io or an unknown handle returns before the
// status block is written.
NTSTATUS transfer(HANDLE h, IO_STATUS_BLOCK* io, bool write, void* buffer, ULONG length, LARGE_INTEGER* offset) {
    // Comes before the lock, so a thread ended here does not hold the mutex.
    sim::cancellation_point();
    if (!io) return STATUS_INVALID_PARAMETER;
    sim::State& s = sim::state();
    // Doubles as a flag: it stays null unless a keyboard read passes its checks. Being a
    // shared_ptr copy, it also keeps the keyboard alive once the lock is gone.
    std::shared_ptr<sim::Keyboard> keyboard;
    {
        std::lock_guard lock(s.mutex);
        sim::Object* o = s.handles.get(h);
        if (!o) return STATUS_INVALID_HANDLE;
        machine::Machine* m = sim::machine_of(s);
        ULONG_PTR done = 0;
        // Stands for handles that carry no data, such as a symbolic link.
        NTSTATUS st = STATUS_INVALID_DEVICE_REQUEST;
        switch (o->kind) {
            case sim::Object::Kind::device: st = sim::device_transfer(*m, *o, write, buffer, length, offset, done); break;
            case sim::Object::Kind::file: st = sim::file_transfer(s, *o, write, buffer, length, offset, done); break;
            case sim::Object::Kind::keyboard:
                // A write gets the invalid-request status whatever rights the handle has; only a
                // read is judged by its access.
                if (write || !sim::wants_read(o->access)) {
                    st = write ? STATUS_INVALID_DEVICE_REQUEST : STATUS_ACCESS_DENIED;
                } else if (!o->synchronous) {
                    // A read that completes later: nothing here would complete it.
                    st = STATUS_NOT_SUPPORTED;
                } else if (length < sizeof(KEYBOARD_INPUT_DATA) || !buffer) {
                    st = STATUS_BUFFER_TOO_SMALL;
                } else {
                    keyboard = s.keyboard;
                }
                break;
            default: break;
        }
        // No keyboard wait is due, so st is final.
        if (!keyboard) {
            set_io(io, st, done);
            return st;
        }
    }
    // Waits for a key without the lock.
    KEYBOARD_INPUT_DATA r = keyboard->read();
    // One record per call, however large the buffer: a length of 120 still yields 12 bytes, and
    // Information says 12.
    std::memcpy(buffer, &r, sizeof r);
    set_io(io, STATUS_SUCCESS, sizeof r);
    return STATUS_SUCCESS;
}

}  // namespace

// The allocation size and extended attributes are ignored. Until the name resolves, a failure is
// told by the return value alone and io stays as the caller left it; the handle is null on failure
// once the arguments have passed.
NTSTATUS NtCreateFile(HANDLE* file, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes, IO_STATUS_BLOCK* io,
                      LARGE_INTEGER*, ULONG file_attributes, ULONG share, ULONG disposition, ULONG options, PVOID,
                      ULONG) {
    sim::cancellation_point();
    if (!file || !attributes || !io) return STATUS_INVALID_PARAMETER;
    *file = nullptr;
    // Names are absolute here; no directory objects are served to start from.
    if (attributes->RootDirectory) return STATUS_NOT_SUPPORTED;
    std::string name;
    if (!sim::narrow(attributes->ObjectName, name)) return STATUS_OBJECT_NAME_INVALID;
    sim::State& s = sim::state();
    std::lock_guard lock(s.mutex);
    machine::Machine* m = sim::machine_of(s);
    if (!m) return STATUS_UNSUCCESSFUL;
    sim::Destination d;
    NTSTATUS st = sim::resolve(s, *m, name, d);
    if (st == STATUS_SUCCESS) {
        sim::OpenRequest r{sim::map_generic(access), file_attributes, share, disposition, options};
        sim::Object obj;
        // Holds for every device open; only open_file is handed the variable and can report
        // another outcome, such as FILE_CREATED.
        ULONG_PTR information = FILE_OPENED;
        st = d.rest.empty() ? sim::open_device(s, *m, d, r, obj) : sim::open_file(s, *m, d, r, obj, information);
        if (st == STATUS_SUCCESS) {
            *file = s.handles.add(obj);
            if (!*file) st = STATUS_INSUFFICIENT_RESOURCES;
        }
        set_io(io, st, st == STATUS_SUCCESS ? information : 0);
    }
    return st;
}

NTSTATUS NtOpenFile(HANDLE* file, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes, IO_STATUS_BLOCK* io,
                    ULONG share, ULONG options) {
    return NtCreateFile(file, access, attributes, io, nullptr, 0, share, FILE_OPEN, options, nullptr, 0);
}

NTSTATUS NtReadFile(HANDLE file, HANDLE event, PVOID apc, PVOID, IO_STATUS_BLOCK* io, PVOID buffer, ULONG length,
                    LARGE_INTEGER* offset, ULONG*) {
    // Refused before the transfer starts, so io is not written.
    if (event || apc) return STATUS_NOT_SUPPORTED;
    return transfer(file, io, false, buffer, length, offset);
}

NTSTATUS NtWriteFile(HANDLE file, HANDLE event, PVOID apc, PVOID, IO_STATUS_BLOCK* io, const void* buffer,
                     ULONG length, LARGE_INTEGER* offset, ULONG*) {
    if (event || apc) return STATUS_NOT_SUPPORTED;
    // Only read from when writing.
    return transfer(file, io, true, const_cast<void*>(buffer), length, offset);
}

NTSTATUS NtFlushBuffersFile(HANDLE file, IO_STATUS_BLOCK* io) {
    sim::cancellation_point();
    if (!io) return STATUS_INVALID_PARAMETER;
    sim::State& s = sim::state();
    std::lock_guard lock(s.mutex);
    sim::Object* o = s.handles.get(file);
    if (!o) return STATUS_INVALID_HANDLE;
    NTSTATUS st = sim::device_flush(*sim::machine_of(s), *o);
    set_io(io, st, 0);
    return st;
}

// The input buffer is ignored. A restart request leaves by end_process and never fills io.
NTSTATUS NtDeviceIoControlFile(HANDLE file, HANDLE event, PVOID apc, PVOID, IO_STATUS_BLOCK* io, ULONG code, PVOID,
                               ULONG, PVOID output, ULONG output_length) {
    sim::cancellation_point();
    if (event || apc) return STATUS_NOT_SUPPORTED;
    if (!io) return STATUS_INVALID_PARAMETER;
    sim::State& s = sim::state();
    NTSTATUS st = STATUS_SUCCESS;
    {
        std::lock_guard lock(s.mutex);
        sim::Object* o = s.handles.get(file);
        if (!o) return STATUS_INVALID_HANDLE;
        ULONG_PTR done = 0;
        st = sim::device_control(*sim::machine_of(s), *o, code, output, output_length, done);
        // This status is internal and must not reach the caller: it asks for the process to end
        // once the lock is released.
        if (st != sim::STATUS_PENDING_RESTART) {
            set_io(io, st, done);
            return st;
        }
    }
    // Outside the block on purpose, so the exit hook and exit handlers do not run with the state
    // mutex held by this thread.
    sim::end_process(0);
}

NTSTATUS NtClose(HANDLE handle) {
    sim::State& s = sim::state();
    std::lock_guard lock(s.mutex);
    // The handle is gone before the object's closing work runs. If writing a file back fails, that
    // status is returned, but a second NtClose gives STATUS_INVALID_HANDLE.
    std::optional<sim::Object> o = s.handles.remove(handle);
    if (!o) return STATUS_INVALID_HANDLE;
    switch (o->kind) {
        case sim::Object::Kind::file: return sim::close_file(s, *sim::machine_of(s), *o);
        case sim::Object::Kind::link: return sim::close_link(s, *sim::machine_of(s), *o);
        default: return STATUS_SUCCESS;
    }
}

}  // namespace nt
