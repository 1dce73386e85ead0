// What the Win32 layer keeps between calls: the loaded machine and the
// handle table. One lock guards both.
#pragma once

#include "handles.h"
#include "machine/error.h"
#include "machine/machine.h"
#include "win32/win32.h"

#include <memory>
#include <mutex>
#include <string>

namespace win32 {

struct State {
    std::mutex mutex;
    std::unique_ptr<machine::Machine> machine;
    bool load_failed = false;
    std::string load_error;
    HandleTable handles;
};

State& state();

// The machine, loaded on first use from NTSIM_MACHINE; null (last error
// ERROR_GEN_FAILURE) when it cannot be loaded. Call with the lock held.
machine::Machine* machine_of(State& s);

// Sets the last error and returns FALSE, for the calls' failure paths.
BOOL fail(DWORD code);

}  // namespace win32
