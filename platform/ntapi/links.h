// Symbolic link objects of the namespace.
#pragma once

#include "state.h"

namespace nt::sim {

// The handle has left the table: a temporary link goes with its last handle.
NTSTATUS close_link(State& s, machine::Machine& m, Object& o);

}  // namespace nt::sim
