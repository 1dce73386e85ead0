// Restarting the machine and the library flags around it: whether a restart
// is forced, whether one is under way, which partition kinds may be moved,
// and the folder of the running program.
#pragma once

#include "core/kxpart.h"
#include "core/restartflags.h"

// Asks the system to restart; 0 once the request was accepted (the program
// then ends), else the mapped system error: the restart did not happen.
KXRESULT kxReboot(const char* path);

u32 kxQueryForceRebootFlag();
void kxClearForceRebootFlag();

u32 enQueryInRebootProcess();
void enSetInRebootProcess(int flag);

bool kxCanMovePartType(const partition_info_tag* pi);
bool kxCanMoveUnknownPartTypes();

// The folder of the running program with its final backslash; returns the
// length written, 0 (and an empty text) when the path cannot be had whole.
u32 kxGetLaunchPath(char* buffer, u32 size);

// The largest boot.ini the quick boot saves and the boot-time program puts
// back: one limit for both, so that a boot.ini saved is one restored.
inline constexpr u32 BOOT_INI_MAX = 65536;
