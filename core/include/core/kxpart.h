// Partition records: one per table entry, extended-partition link and stretch
// of free space, chained per disk in start-sector order; the in-memory copy of
// one partition-table sector.
#pragma once

#include "core/chs.h"
#include "core/kxdisk.h"
#include "core/kxtypes.h"

class VOLUME_BASE;

// Byte offsets in a partition-table sector (MBR or extended boot record).
inline constexpr u32 PT_BOOTMGR_FLAG_OFFSET = 0x18A;
inline constexpr u32 PT_BOOTMGR_NAME_OFFSET = 0x18B;
inline constexpr u32 PT_BOOTMGR_NAME_LEN = 8;
inline constexpr u32 PT_DISK_SIGNATURE_OFFSET = 440;
inline constexpr u32 PT_ENTRIES_OFFSET = 0x1BE;
inline constexpr u32 PT_ENTRY_SIZE = 16;
inline constexpr u32 PT_SIGNATURE_OFFSET = 510;
inline constexpr u16 PT_SIGNATURE = 0xAA55;

// One 16-byte entry of a partition table, unpacked.
struct PartEntry_tag {
    u8 bootIndicator;
    BIOS_HSC begin;
    u8 type;
    BIOS_HSC end;
    u32 startSector;  // relative as stored; absolute after InitPi
    u32 sectorCount;
};

void kxUnpackPartEntry(const u8* raw, PartEntry_tag* entry);
void kxPackPartEntry(const PartEntry_tag& entry, u8* raw);

// In-memory copy of one partition-table sector. Only the signature is
// meaningful when it is not 0xAA55.
struct InMemEPBR_tag {
    u8 bootManagerFlag;
    char bootManagerName[PT_BOOTMGR_NAME_LEN];
    PartEntry_tag entries[4];
    u16 signature;
};

// Record flags (low 16 bits of partition_info_tag::flags).
inline constexpr u32 PI_VALID = 0x1;
inline constexpr u32 PI_ACTIVE = 0x2;
inline constexpr u32 PI_LOGICAL = 0x4;
inline constexpr u32 PI_UNREADABLE = 0x8;
inline constexpr u32 PI_CHECKED = 0x10;
inline constexpr u32 PI_CLONE = 0x20;
inline constexpr u32 PI_WINDOWS_DIR = 0x40;
inline constexpr u32 PI_SYSTEM = 0x80;
inline constexpr u32 PI_LOCKED = 0x100;
inline constexpr u32 PI_HIDDEN_RECOVERABLE = 0x200;
inline constexpr u32 PI_QUARANTINED = 0x400;
inline constexpr u32 PI_BEYOND_1024 = 0x800;
inline constexpr u32 PI_LETTER_KNOWN = 0x1000;
inline constexpr u32 PI_KNOWN_TYPE = 0x2000;
inline constexpr u32 PI_COPY_TARGET = 0x4000;
// Given back at this start by the table reading from the marker type an
// interrupted change left: what lay on it (the registry) was out of reach.
inline constexpr u32 PI_RECOVERED = 0x8000;
inline constexpr u32 PI_OPERATION_BITS = 0xFFFF0000u;

// File-system kinds. Types above 0x10 that are none of these have the type
// byte itself as their kind.
inline constexpr u8 FS_UNKNOWN = 0;
inline constexpr u8 FS_FAT = 1;
inline constexpr u8 FS_XENIX = 2;
inline constexpr u8 FS_FREE = 3;
inline constexpr u8 FS_NTFS = 4;
inline constexpr u8 FS_EXTENDED = 5;
inline constexpr u8 FS_EPBR = 6;
inline constexpr u8 FS_HPFS = 7;
inline constexpr u8 FS_UNREADABLE_DISK = 8;
inline constexpr u8 FS_EXT2 = 9;
inline constexpr u8 FS_BOOTMGR = 10;
inline constexpr u8 FS_LINUX_OTHER = 11;
inline constexpr u8 FS_LINUX_SWAP = 12;
inline constexpr u8 FS_FAT32 = 13;
inline constexpr u8 FS_RECOVERABLE = 14;
inline constexpr u8 FS_NETWARE = 15;
inline constexpr u8 FS_UNFORMATTED = 16;

inline constexpr u32 PI_NO_TABLE_SECTOR = 0xFFFFFFFFu;
inline constexpr u8 PI_NO_TABLE_INDEX = 255;

struct partition_info_tag {
    partition_info_tag* next;
    disk_info_tag* disk;
    u32 flags;           // record flags; upper half: operations allowed
    u32 bootManagerOps;  // boot-manager menu operations allowed
    u32 startSector;
    u32 sectorCount;
    u32 usedSectors;
    u32 freeSectors;
    u32 fileEstimate;
    u32 room;            // sectors up to the next record's start
    u32 toNextCylinder;  // cylinder size - start mod cylinder size
    u32 cylinderSize;
    u32 tableSector;  // 0 MBR, EBR sector, 0xFFFFFFFF free; error code of an unreadable disk
    u8 tableIndex;    // 0-3, 255 none
    u8 type;
    u8 fsKind;
    char driveLetter;  // '*' none
    u32 serialNumber;
    char label[256];
    char bootManagerName[9];
    u8 bootManagerFlag;
    u16 bytesPerSector;
    u16 sectorMultiplier;
    KXOSHANDLE lockHandle;  // volume handle that holds the system lock
    u32 savedStart;
    u32 savedCount;
    u32 savedTableSector;
    u8 savedIndex;
    u8 savedType;
    u8 savedKind;
    VOLUME_BASE* volume;
    u32 minimumSize;
};

// Kind bits of kxFindPart.
inline constexpr u32 FIND_PRIMARY = 1;
inline constexpr u32 FIND_EXTENDED = 2;
inline constexpr u32 FIND_EPBR = 4;
inline constexpr u32 FIND_LOGICAL = 8;
inline constexpr u32 FIND_FREE = 16;
inline constexpr u32 FIND_ANY_POSITION = 0x80000000u;

inline constexpr KXRESULT KX_ERR_NOT_IN_CHAIN = 6;
inline constexpr KXRESULT KX_ERR_NO_DRIVE = 88;
inline constexpr KXRESULT KX_ERR_CYLINDER_TOO_LARGE = 57;
inline constexpr KXRESULT KX_ERR_NOT_A_CLONE = 707;
inline constexpr KXRESULT KX_ERR_LINK_WITHOUT_EXTENDED = 716;

KXRESULT InitPi(InMemEPBR_tag* table, u16 diskNumber, u32 tableSector, u8 index, u32 ignore);
KXRESULT CreatePi(disk_info_tag* di, u8 bootManagerFlag, const char* bootManagerName, int active,
                  u32 start, u32 count, u8 type, u32 tableSector, u8 index, partition_info_tag** out);
KXRESULT InitFreePi(u32 start, u32 count, disk_info_tag* di, u32 logical);
void vAddPi(disk_info_tag* di, partition_info_tag* pi);
KXRESULT SetFSType(partition_info_tag* pi);
KXRESULT CheckSuperBlock(partition_info_tag* pi);
KXRESULT CheckLinuxSwap(partition_info_tag* pi);
KXRESULT kxAddFree(disk_info_tag* di);
void vRemoveFree(disk_info_tag* di);

KXRESULT kxClonePi(const partition_info_tag* pi, partition_info_tag** clone);
KXRESULT kxFreeClone(partition_info_tag** clone);
KXRESULT kxFreePi(partition_info_tag** pi);

partition_info_tag* kxFindPart(partition_info_tag* first, u32 lo, u32 hi, u32 mask);
partition_info_tag* kxFindPartFromDL(char letter);
partition_info_tag* NextPrimary(partition_info_tag* pi);
partition_info_tag* EpbrLogDrive(partition_info_tag* link);
partition_info_tag* piPrevEpbr(partition_info_tag* pi);
partition_info_tag* piNextEpbr(partition_info_tag* pi);
bool EpbrForFree(partition_info_tag* pi);
u32 ulUsedAtStart(partition_info_tag* extended);
KXRESULT TryToExpandDrive(disk_info_tag* di, u32 cylinder);

// Static buffers, overwritten by the next call.
const char* PtName(const partition_info_tag* pi, u32 flags);
const char* sect2mb(u32 sectors);

// Record classification used throughout the chain code.
inline bool kxIsLogical(const partition_info_tag* pi) { return (pi->flags & PI_LOGICAL) != 0; }
inline bool kxIsLink(const partition_info_tag* pi) { return pi->fsKind == FS_EPBR; }
inline bool kxIsFree(const partition_info_tag* pi) { return pi->fsKind == FS_FREE; }
inline u64 kxPiEnd(const partition_info_tag* pi) { return u64{pi->startSector} + pi->sectorCount; }
