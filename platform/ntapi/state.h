// What the native stand-in keeps between calls: the machine of this boot, the
// handle table and the objects behind the handles. One lock guards it; no
// call waits while holding it.
#pragma once

#include "handles.h"
#include "machine/machine.h"
#include "ntapi/ntapi.h"
#include "ntapi/testing.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace nt::sim {

class Keyboard;

struct State {
    std::mutex mutex;
    std::unique_ptr<machine::Machine> machine;
    bool load_failed = false;
    std::string load_error;
    std::optional<std::string> system_root;  // target of \SystemRoot
    HandleTable handles;
    // Link objects some handle has open, by the name they were opened with.
    std::map<std::string, std::weak_ptr<LinkObject>> links;
    std::shared_ptr<Keyboard> keyboard;  // made at the first open of the device
    QUOTA_LIMITS quota{};
    testing::ExitHook exit_hook = nullptr;
};

State& state();

// The machine, loaded and booted on first use from NTSIM_MACHINE; null when it
// cannot be loaded. Call with the lock held.
machine::Machine* machine_of(State& s);

// The status NT gives for a system error of the machine (its disks and file layer).
NTSTATUS status_of(std::uint32_t machine_code);

// Ends the process through the exit hook; never returns to the caller.
[[noreturn]] void end_process(int status);

// Forgets the screen's transcript (a new boot).
void reset_screen();

}  // namespace nt::sim
