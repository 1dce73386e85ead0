/*
 * Holds the one state that native calls share, loads its machine on demand, turns machine error
 * codes into NT statuses and ends the process. A caller takes the state's mutex and then asks
 * machine_of for the machine, which the first call loads and boots and later calls reuse. A failed
 * load is remembered too, until ResetForTests clears it. That reset also drops threads, handles
 * and quota, so the next request for the machine boots a new one.
 */
#include "state.h"

#include "boot.h"
#include "keyboard.h"
#include "machine/error.h"
#include "machine/registry_files.h"
#include "threads.h"

#include <cstdio>
#include <cstdlib>

namespace nt::sim {

State& state() {
    static State s;
    return s;
}

machine::Machine* machine_of(State& s) {
    if (s.machine) return s.machine.get();
    // Without this flag every native call would retry the load and print the error again.
    if (s.load_failed) return nullptr;
    try {
        s.machine = machine::Machine::load_default();
    } catch (const machine::MachineError& e) {
        s.load_failed = true;
        s.load_error = e.what();
        std::fprintf(stderr, "machine: %s\n", e.what());
        return nullptr;
    }
    s.system_root = boot_namespace(*s.machine);
    return s.machine.get();
}

NTSTATUS status_of(std::uint32_t code) {
    namespace c = machine::code;
    switch (code) {
        case c::ok: return STATUS_SUCCESS;
        case c::invalid_function: return STATUS_INVALID_DEVICE_REQUEST;
        case c::file_not_found: return STATUS_OBJECT_NAME_NOT_FOUND;
        case c::path_not_found: return STATUS_OBJECT_PATH_NOT_FOUND;
        case c::access_denied: return STATUS_ACCESS_DENIED;
        case c::write_protect: return STATUS_MEDIA_WRITE_PROTECTED;
        case c::not_ready: return STATUS_DEVICE_NOT_READY;
        // A sector whose data cannot be read back: what the disk driver
        // reports for a bad sector.
        case 23: return STATUS_DEVICE_DATA_ERROR;
        case c::sector_not_found: return STATUS_NONEXISTENT_SECTOR;
        case c::write_fault:
        case c::read_fault: return STATUS_IO_DEVICE_ERROR;
        case c::gen_failure: return STATUS_UNSUCCESSFUL;
        case c::not_supported: return STATUS_NOT_SUPPORTED;
        case c::invalid_parameter: return STATUS_INVALID_PARAMETER;
        case c::drive_locked: return STATUS_ACCESS_DENIED;
        case c::disk_full: return STATUS_DISK_FULL;
        case c::invalid_name: return STATUS_OBJECT_NAME_INVALID;
        case c::already_exists: return STATUS_OBJECT_NAME_COLLISION;
        case c::directory: return STATUS_FILE_IS_A_DIRECTORY;
        case c::unrecognized_volume: return STATUS_UNRECOGNIZED_VOLUME;
        case machine::code::registry_corrupt:
        case machine::code::registry_io_failed: return STATUS_UNSUCCESSFUL;
        default: return STATUS_UNSUCCESSFUL;
    }
}

void end_process(int status) {
    testing::ExitHook hook = nullptr;
    {
        // The hook is copied out and the mutex released before it runs: std::mutex is not
        // recursive, so a hook that called SetExitHook would otherwise deadlock.
        std::lock_guard lock(state().mutex);
        hook = state().exit_hook;
    }
    std::fflush(stdout);
    // A hook may return; std::exit then keeps the promise of [[noreturn]].
    if (hook) hook(status);
    std::exit(status);
}

}  // namespace nt::sim

namespace nt::testing {

ExitHook SetExitHook(ExitHook hook) {
    sim::State& s = sim::state();
    std::lock_guard lock(s.mutex);
    ExitHook old = s.exit_hook;
    s.exit_hook = hook;
    return old;
}

std::string MachineLoadError() {
    sim::State& s = sim::state();
    std::lock_guard lock(s.mutex);
    return s.load_error;
}

void ResetForTests() {
    // Threads go first and with the mutex free, since a thread may need that mutex to reach the
    // call that ends it.
    sim::end_all_threads();
    sim::State& s = sim::state();
    std::shared_ptr<sim::Keyboard> keyboard;
    {
        std::lock_guard lock(s.mutex);
        s.handles.clear();
        s.links.clear();
        // Moved out so that the keyboard, if this is its last owner, is destroyed after the lock
        // is released. The exit hook is left as it was.
        keyboard = std::move(s.keyboard);
        s.machine.reset();
        s.load_failed = false;
        s.load_error.clear();
        s.system_root.reset();
        s.quota = {};
    }
    keyboard.reset();
    sim::reset_screen();
}

}  // namespace nt::testing
