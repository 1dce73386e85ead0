/*
 * Holds the state behind the Win32 calls: one shared object with the machine and the open handles,
 * and a last error for each thread. The machine is loaded on first use, and tests can replace or
 * drop it.
 */
#include "win32/win32.h"

#include "state.h"
#include "machine/registry_letters.h"
#include "win32/find.h"
#include "win32/machine_access.h"
#include "win32/registry.h"
#include "win32/system.h"

#include <cstdio>

namespace win32 {

State& state() {
    static State s;
    return s;
}

// Call with the state lock held. On null the last error is already set.
machine::Machine* machine_of(State& s) {
    if (s.machine) return s.machine.get();
    if (!s.load_failed) {
        try {
            s.machine = machine::Machine::load_default();
            machine::apply_registry_letters(*s.machine);
            return s.machine.get();
        } catch (const machine::MachineError& e) {
            // Stops further attempts until the state is reset or given a machine, so the message
            // is printed once.
            s.load_failed = true;
            s.load_error = e.what();
            std::fprintf(stderr, "machine: %s\n", e.what());
        }
    }
    SetLastError(ERROR_GEN_FAILURE);
    return nullptr;
}

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

const char* MachineLoadError() {
    // Keeps the text valid after the lock is gone, until the next call.
    static std::string copy;
    State& s = state();
    std::lock_guard lock(s.mutex);
    copy = s.load_error;
    return copy.c_str();
}

void ResetForTests() {
    State& s = state();
    {
        // Released before the resets below, as ResetTokenForTests takes the same lock.
        std::lock_guard lock(s.mutex);
        s.handles.clear();
        s.machine.reset();
        s.load_failed = false;
        s.load_error.clear();
    }
    ResetRegistryForTests();
    ResetTokenForTests();
    ResetFindForTests();
    OutputDebugStringCapture(true);
    SetLastError(ERROR_SUCCESS);
}

}  // namespace win32

namespace {
thread_local DWORD last_error = ERROR_SUCCESS;
}  // namespace

DWORD GetLastError() { return last_error; }

void SetLastError(DWORD code) { last_error = code; }

namespace win32 {

void UseMachine(std::unique_ptr<machine::Machine> m) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Open handles belong to the previous machine and must not outlive it.
    s.handles.clear();
    s.machine = std::move(m);
    s.load_failed = false;
    s.load_error.clear();
}

// The state keeps ownership; the pointer ends with the next reset or replacement.
machine::Machine* LoadedMachine() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return machine_of(s);
}

}  // namespace win32
