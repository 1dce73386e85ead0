// The machine the Win32 layer serves, for the stand-ins built beside it (the
// files on lettered volumes) and for tests: its volume locks are the ones the
// volume handles took.
#pragma once

#include "machine/machine.h"

namespace win32 {

// Loads the machine on first use; null when it cannot be loaded
// (MachineLoadError says why). Valid until ResetForTests.
machine::Machine* LoadedMachine();

}  // namespace win32
