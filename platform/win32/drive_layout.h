// The disk driver's layout controls (IOCTL_DISK_GET_DRIVE_LAYOUT, _SET_ and
// IOCTL_DISK_GET_PARTITION_INFO), for DeviceIoControl.
#pragma once

#include "state.h"

#include <optional>

namespace win32 {

// The answer to `code` when it is one of these controls; nullopt otherwise.
// Call with the state lock held.
std::optional<BOOL> layout_control(machine::Machine& m, const Object& o, DWORD code, LPVOID in, DWORD in_size,
                                   LPVOID out, DWORD out_size, LPDWORD returned);

// The partition types NT's file systems may claim: FAT12, FAT16, IFS,
// FAT32 and their extended-INT13 forms, also as fault-tolerance members.
bool recognized_partition(BYTE type);

}  // namespace win32
