// Partition handles: small integers naming an open partition, through which
// file-system code reads and writes sectors relative to the partition start;
// and the volume lock that guards a mounted volume while the engine changes it.
#pragma once

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "core/kxpart.h"
#include "core/kxtypes.h"

inline constexpr u32 KX_MAX_HANDLES = 8;

// Handle-table entry flags.
inline constexpr u32 HT_IN_USE = 0x1;
inline constexpr u32 HT_WHOLE_DISK = 0x2;
inline constexpr u32 HT_PARTITION = 0x4;

inline constexpr KXRESULT KX_ERR_BAD_HANDLE = 21;
inline constexpr KXRESULT KX_ERR_CANNOT_LOCK = 27;
inline constexpr KXRESULT KX_ERR_CANNOT_UNLOCK = 28;
inline constexpr KXRESULT KX_ERR_ALREADY_LOCKED = 29;
inline constexpr KXRESULT KX_ERR_ALREADY_UNLOCKED = 30;
inline constexpr KXRESULT KX_ERR_RUNNING_FROM_DRIVE = 38;
inline constexpr KXRESULT KX_ERR_OUTSIDE_PARTITION = 56;
inline constexpr KXRESULT KX_ERR_LETTER_UNKNOWN = 117;
inline constexpr KXRESULT KX_ERR_FORMATTED_SINCE_START = 119;

// Bit 0 of kxLogUnlock's request.
inline constexpr u32 UNLOCK_QUARANTINE = 0x1;

KXRESULT kxLogOpen(partition_info_tag* pi, u32* handle);
KXRESULT kxLogClose(u32 handle);
KXRESULT kxPhyClose(u32 handle);
KXRESULT kxQueryLogPi(u32 handle, partition_info_tag** pi);
KXRESULT kxLogRead(u32 handle, u32 sector, void* buffer, u32 count);
KXRESULT kxLogWrite(u32 handle, u32 sector, const void* buffer, u32 count);
KXRESULT kxFatRead(u32 handle, u32 unit, void* buffer, u32 count);
KXRESULT kxFatWrite(u32 handle, u32 unit, const void* buffer, u32 count);
// Writes asked through any handle of this process so far: what was read
// ahead through a handle holds while this stays the same.
u64 kxLogWriteCount();
// The writes through the handle reach the disk before anything after.
KXRESULT kxLogFlush(u32 handle);

// The writes through a handle kept here instead of on the disk, and read
// back from here: a change is worked out whole before any of it is written.
struct SECTOR_CAPTURE {
    std::map<u32, std::vector<u8>> sectors;  // partition-relative 512-byte sectors
    // Sectors nothing on the volume refers to yet are written straight to
    // the disk (and listed as runs {first, count}): a cut leaves them unread.
    std::function<bool(u32)> direct;
    std::vector<std::pair<u32, u32>> directRuns;
};
// Null ends the capture (the map stays the caller's).
KXRESULT kxLogCapture(u32 handle, SECTOR_CAPTURE* capture);
// The same for every handle of the partition, open now or later.
void kxPartCapture(const partition_info_tag* pi, SECTOR_CAPTURE* capture);
// Whether the partition's writes are captured now.
bool kxPartCaptured(const partition_info_tag* pi);
KXRESULT kxLogLock(u32 handle);
KXRESULT kxLogUnlock(u32 handle, u32 request);
KXRESULT kxReWriteBootSector(u32 handle);
KXRESULT kxStillUnformatted(partition_info_tag* pi);

// Closes every used entry (whole-disk and partition); used by kxLibClose.
void kxCloseAllHandles();
