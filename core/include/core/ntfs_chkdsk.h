// The figures the NTFS check counts, as plain numbers: the engine's
// information call hands them on without the NTFS engine's own headers.
#pragma once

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
