// The simulated Windows 95/98 devices of win32/kxvxd.h.
#pragma once

#include "state.h"

#include <optional>
#include <string>

namespace win32 {

// CreateFileA of "\\.\vwin32" or "\\.\KXVxD.vxd": a handle or
// INVALID_HANDLE_VALUE with the last error set; nullopt for other names.
// Takes the state lock.
std::optional<HANDLE> open_9x_device(const std::string& name);

// DeviceIoControl on a KXVxD handle, with the state lock held.
BOOL kxvxd_control(machine::Machine& m, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                   LPDWORD returned);

}  // namespace win32
