// The machine the Win32 layer serves, for the stand-ins built beside it (the
// files on lettered volumes) and for tests: its volume locks are the ones the
// volume handles took.
#pragma once

#include "machine/machine.h"

namespace win32 {

// Loads the machine on first use; null when it cannot be loaded
// (MachineLoadError says why). Valid until ResetForTests.
machine::Machine* LoadedMachine();

// Serves `m` from now on instead of loading NTSIM_MACHINE's, for harnesses
// that assemble a machine in memory; ResetForTests drops it.
void UseMachine(std::unique_ptr<machine::Machine> m);

}  // namespace win32
