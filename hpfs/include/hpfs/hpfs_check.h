// The HPFS check: the system structures, every directory, FNODE, allocation
// tree and attribute list, and every sector of the volume accounted for
// exactly once. It never repairs; in moving mode (the extent mover) the
// same walk moves what lies in the forbidden zones and corrects the back
// pointers that the moves leave.
#pragma once

#include "core/kxpart.h"
#include "core/kxtypes.h"

struct HPFS_STATS {
    u32 serial;
    char label[12];
    u32 rootDirblk;
    u32 totalSects;
    u32 identifiedSects;
    u32 systemSects;
    u32 dataSects;
    u32 files;
    u64 fileBytes;  // a sum of u32 sizes: wider than they
    u32 fileAlsecSects;
    u32 filesSeen;
    u32 dirblkSects;
    u32 dirs;
    u32 dirsSeen;
    u32 dirBandSects;
    u32 dirBandUsed;
    u32 eaSects;
    u32 eaAlsecSects;
    u32 eaBytes;
    u32 aclSects;
    u32 aclAlsecSects;
    u32 badSects;
    u32 freeSects;
    u32 reservedSects;
    u32 cpDirSects;
    u32 cpDataSects;
    u32 countdown5;
    u32 countdown150;
};
extern HPFS_STATS HpfsStats;

struct check_progress_info_tag {
    u32 dirsSeen;
    u32 filesSeen;
    u32 expected;
};

// Result record of kxHpfsCheckDisk; each u64 is sectors * 512 (0 above
// 8388608 sectors), filled also after a failure.
struct hpfs_chkdsk_tag {
    u64 fileBytes;
    u64 slackBytes;
    u64 dirblkBytes;
    u64 fnodeBytes;
    u64 systemBytes;
    u64 usedBytes;
    u64 freeBytes;
    u64 badBytes;
    u64 totalBytes;
    u32 dataSects;
    u32 dirblkSects;
    u32 fnodes;
    u32 systemSects;
    u32 usedSects;
    u32 freeSects;
    u32 badSects;
    u32 totalSects;
    u32 files;
    u32 dirs;
    u32 eaBytes;
    u32 fnodes2;
    u32 eaSects;
};

// Options of HpfsCheckDisk.
inline constexpr u32 HCD_TRACE_DIRS = 0x01;
inline constexpr u32 HCD_TRACE_ENTRIES = 0x04;
inline constexpr u32 HCD_DEFAULT = 50;

KXRESULT kxHpfsCheckDisk(partition_info_tag* pi, hpfs_chkdsk_tag* out);
KXRESULT HpfsCheckDisk(partition_info_tag* pi, u32 options);
// Stores both checksums in the spare block and writes sectors 16 and 17.
KXRESULT HpfsUpdateChksums(u32 handle);
// The drive text the check's paths start with (the conversion sets it).
void HpfsSetDrivePrefix(const char* text);
