// Operations allowed on each record (the upper half of its flags word), the
// records that can take part in a copy, the fit of a partition into free
// space, drive letters from the running system, and the used and free
// sectors of a volume.
#pragma once

#include "core/kxpart.h"

inline constexpr KXRESULT KX_ERR_NT_MISMATCH = 986;
inline constexpr KXRESULT KX_ERR_NO_SUCH_LETTER = 255;

// Operation bits.
inline constexpr u32 OP_LABEL = 0x10000;
inline constexpr u32 OP_COPY = 0x20000;
inline constexpr u32 OP_HIDE = 0x40000;
inline constexpr u32 OP_UNHIDE = 0x80000;
inline constexpr u32 OP_RETEST = 0x100000;
inline constexpr u32 OP_ACTIVE = 0x200000;
inline constexpr u32 OP_CLUSTER_SIZE = 0x400000;
inline constexpr u32 OP_ROOT_SIZE = 0x800000;
inline constexpr u32 OP_FORMAT = 0x1000000;
inline constexpr u32 OP_DELETE = 0x2000000;
inline constexpr u32 OP_CREATE = 0x4000000;
inline constexpr u32 OP_RESIZE = 0x8000000;
inline constexpr u32 OP_MOVE = 0x20000000;
inline constexpr u32 OP_CHECK = 0x40000000;
inline constexpr u32 OP_INFO = 0x80000000u;

// Rewrites the record's operation bits and flag 0x800; never fails.
KXRESULT kxLegalOps(partition_info_tag* pi);
// kxLegalOps for every record of every disk, or of one disk; 0.
KXRESULT kxResetLegalOps();
KXRESULT kxResetLegalOps(disk_info_tag* di);
// Marks with flag 0x4000 the records that can take part in a copy with
// `pi` (into it when it is free space, from it otherwise) and counts them.
KXRESULT kxSetPiCopy2(partition_info_tag* pi, u32* count);
// Whether partition `p` can be copied into free region `f`.
bool CopyWillFit(const partition_info_tag* p, const partition_info_tag* f);

bool IsPartKnownHidden(u8 type);
u8 ApplyHidden(u8 type, int hide);

// Gives every record the system knows a letter for that letter and flag
// 0x1000; 986 when none matched.
KXRESULT DriveLetters();
// The disk and start sector of letter index 3 (C:) to 26 (Z:): 255 when the
// system knows no partition for it, 117 when its device name cannot be had.
KXRESULT GetDriveAndSector(int index, u16* disk, u32* start);
// The disk number of a "\Device\HarddiskN\..." name, every digit of it.
bool kxDiskOfDevice(const char* device, u16* disk);

// Sets the record's free and used sectors from its file system; a result
// of 500 or more marks it unreadable.
KXRESULT kxQueryPartFreeSects(partition_info_tag* pi);
// Directory entries of the HPFS volume measured last.
u32 GuesstimateHpfsDirEntries();

// What the file-system engines tell the measures above. FAT: the volume's
// sectors, its clusters in use and its system area.
struct FAT_USAGE {
    u32 totalSectors;
    u32 usedClusters;
    u32 sectorsPerCluster;
    u32 systemSectors;
};
// HPFS: the volume's sectors, free sectors in its bitmap, and its directory
// band in 4-sector blocks with those its bitmap marks free.
struct HPFS_USAGE {
    u32 volumeSectors;
    u32 freeSectors;
    u32 dirBandBlocks;
    u32 dirBandFree;
};

// The engines' entries behind the measures, set when the engine starts. An
// entry left null answers 1 (not supported): a minimum FAT size cannot be
// had, a volume cannot be measured, the boot-manager operations stay 0.
struct LEGALOPS_ENGINE_CALLS {
    // The mounted FAT volume of the record, or one opened and closed for the call.
    KXRESULT (*fatUsage)(partition_info_tag* pi, FAT_USAGE* out);
    KXRESULT (*hpfsUsage)(partition_info_tag* pi, u32 handle, HPFS_USAGE* out);
    // NTFS (from its estimate), ext2 and Linux swap.
    KXRESULT (*freeSectors)(partition_info_tag* pi, u32 handle, u32* out);
    // The smallest and largest size the record may be resized to.
    KXRESULT (*resizeInfo)(partition_info_tag* pi, u32* smallest, u32* largest);
    KXRESULT (*bootManLegalOps)(partition_info_tag* pi);
};
void kxSetLegalOpsEngineCalls(const LEGALOPS_ENGINE_CALLS* calls);

// The engine's start works out the legal operations twice: as the disks are
// read, and again after every volume is measured. FAT_ROOM_DEFERRED leaves
// the first pass's room check of a FAT volume (which opens the volume) to
// the second; FAT_ROOM_FROM_MEASURE has the measure of the free sectors
// keep the smallest size as well, so that the second pass needs none of its
// own. The volume is read once, and the operations come out as before.
enum FAT_ROOM_MODE { FAT_ROOM_OWN_MEASURE, FAT_ROOM_DEFERRED, FAT_ROOM_FROM_MEASURE };
void kxSetFatRoomMode(FAT_ROOM_MODE mode);
FAT_ROOM_MODE kxFatRoomMode();
// The smallest size a FAT volume of that usage can be shrunk to.
u32 kxFatMinimumSize(const FAT_USAGE& u);
