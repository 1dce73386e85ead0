// The process token: which privileges it holds and which are enabled.
#pragma once

#include "state.h"

namespace win32 {

// NT's number of SeShutdownPrivilege.
inline constexpr DWORD kShutdownPrivilege = 19;

// Call with the state lock held.
bool shutdown_privilege_enabled();

}  // namespace win32
