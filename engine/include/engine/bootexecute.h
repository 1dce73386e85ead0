// The hand-over to the boot-time executor: its command line put first in the
// Session Manager's BootExecute list, boot.ini set to start Windows at once,
// and the restart.
#pragma once

#include "core/kxtypes.h"

// Another boot-time program is queued that could collide with the executor.
inline constexpr KXRESULT KX_ERR_CHKDSK_SCHEDULED = 352;
inline constexpr KXRESULT KX_ERR_CONVERT_SCHEDULED = 353;
inline constexpr KXRESULT KX_ERR_AUTOFAT_SCHEDULED = 354;
inline constexpr KXRESULT KX_ERR_AUTONTFS_SCHEDULED = 355;
inline constexpr KXRESULT KX_ERR_UNKNOWN_SCHEDULED = 356;

// The value with every entry, its final empty string included.
inline constexpr u32 BOOTEXECUTE_MAX_BYTES = 16384;

inline constexpr const char* BOOTEXECUTE_KEY = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
inline constexpr const char* BOOT_EXECUTOR_NAME = "ardboot";

// Registers the executor with the batch file (and log file, may be null or
// empty), rewrites boot.ini and restarts. A path that holds a blank, a slash
// or a control character would add options to the executor's command line
// and is refused with 4. When boot.ini cannot be rewritten, BootExecute is
// put back as it was and no restart is asked; a restart request that fails
// leaves the hand-over in place and returns its error.
KXRESULT kxBootAndProcessBatch(const char* batchFile, const char* logFile);

// True when the path can stand in the executor's command line as one option
// value.
bool kxIsBootArgSafe(const char* path);
