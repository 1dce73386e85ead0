// The NTFS check: six passes over one volume (preconditions, reserved
// records, their cluster ownership, user records, orphan clusters, indexes),
// each finding logged to the error manager, the repairable ones as
// NTFS_ERROR objects the user may fix on the spot.
#pragma once

#include "core/kxpart.h"
#include "core/kxtypes.h"

struct ntfs_chkdsk_tag {
    u64 bytesInFiles;
    u64 unusedBytes;  // slack in the last clusters of user files
    u64 bytesInIndexes;
    u64 bytesReserved;
    u64 bytesUsed;
    u64 bytesFree;
    u64 bytesBad;
    u64 bytesTotal;
    u32 clustersInFiles;
    u32 clustersInIndexes;
    u32 clustersReserved;
    u32 clustersUsed;
    u32 clustersFree;
    u32 badClusters;
    u32 clustersTotal;
    u32 files;
    u32 reservedInUse;
    u32 directories;
};

inline constexpr int NTFS_CHECK_REPORT_ONLY = 1;

// mode 1: report only; any other value allows repairs. stats may be null.
KXRESULT ntfsCheck(partition_info_tag* pi, ntfs_chkdsk_tag* stats, int mode);

// The next of four 256-byte text buffers, used in rotation.
char* fmt_get_buf();
// A counted UTF-16 name as printable text: at most 255 characters, anything
// outside 32..127 as '_'.
char* fmt_cstr(u32 length, const u16* text);
