// The disk library: one record per opened physical disk, the chain of disks,
// whole-disk sector I/O and the mapping of system errors to engine codes.
#pragma once

#include "core/kxtypes.h"

struct partition_info_tag;
struct InMemEPBR_tag;

// An operating-system handle (a disk device or a locked volume).
using KXOSHANDLE = void*;

// Disk flags.
inline constexpr u32 DI_FREE_BUILT = 0x2;          // free-space records exist
inline constexpr u32 DI_TABLES_BAD = 0x4;          // one unreadable record, tables not read further
inline constexpr u32 DI_EXCLUDED = 0x10;           // excluded from changes
inline constexpr u32 DI_SYSTEM_DISK = 0x20;        // holds the NT system partition
inline constexpr u32 DI_HAS_SIGNATURE = 0x40;      // non-zero disk signature
inline constexpr u32 DI_EZDRIVE = 0x200;           // EZ-Drive overlay
inline constexpr u32 DI_EZDRIVE_MBR_IN_1 = 0x400;  // EZ-Drive keeps the real sector 0 in sector 1
inline constexpr u32 DI_DISKMGR = 0x800;           // Disk Manager overlay
inline constexpr u32 DI_DISKMGR_SHIFT = 0x1000;    // Disk Manager shifts data by 63 sectors
inline constexpr u32 DI_DISKMGR_REVERSED = 0x2000; // Disk Manager signature byte-reversed

// Sectors Disk Manager moves every address by.
inline constexpr u32 DISKMGR_SHIFT_SECTORS = 63;

struct disk_info_tag {
    partition_info_tag* firstPi;  // partition chain in start-sector order
    disk_info_tag* next;
    u32 flags;
    u16 diskNumber;  // N of "\\.\PhysicalDriveN"
    u16 cylinders;
    u16 heads;
    u16 sectorsPerTrack;
    KXOSHANDLE handle;  // opened for reading and writing
    partition_info_tag* extendedPi;
    u32 sectorsBelow1024;
    u32 totalSectors;
    u32 knownEnd;
    u32 diskSignature;
    u8 biosDriveNumber;  // 255: not found
};

// Library flags (gulKxFlags).
inline constexpr u32 KXF_OPEN = 0x1;
inline constexpr u32 KXF_FORCE_REBOOT = 0x2;
inline constexpr u32 KXF_IGNORE_PT_ERRORS = 0x4;  // "IPE"
inline constexpr u32 KXF_DEBUG_STDERR = 0x8;      // "DBG"
inline constexpr u32 KXF_MOVE_UNKNOWN = 0x80;     // "MUP"
inline constexpr u32 KXF_IN_REBOOT = 0x100;

extern disk_info_tag* diFirst;
extern u32 gulKxFlags;
extern int saBreakOccurred;

// Result codes of the disk library.
inline constexpr KXRESULT KX_ERR_UNSUPPORTED_OS = 23;
inline constexpr KXRESULT KX_ERR_MUST_REBOOT = 33;
inline constexpr KXRESULT KX_ERR_DISK_INACCESSIBLE = 40;
inline constexpr KXRESULT KX_ERR_WRITE_PROTECTED = 41;
inline constexpr KXRESULT KX_ERR_NOT_READY = 44;
inline constexpr KXRESULT KX_ERR_CRC = 45;
inline constexpr KXRESULT KX_ERR_SECTOR_NOT_FOUND = 48;
inline constexpr KXRESULT KX_ERR_WRITE_FAULT = 49;
inline constexpr KXRESULT KX_ERR_READ_FAULT = 50;
inline constexpr KXRESULT KX_ERR_GENERAL_FAILURE = 51;
inline constexpr KXRESULT KX_ERR_LOCK_VIOLATION = 53;
inline constexpr KXRESULT KX_ERR_BIOS_ORDER = 86;
inline constexpr KXRESULT KX_ERR_ENGINE_INIT = 87;
inline constexpr KXRESULT KX_ERR_EZDRIVE_CORRUPT = 90;
inline constexpr KXRESULT KX_ERR_DISKMGR_CORRUPT = 92;
inline constexpr KXRESULT KX_ERR_BAD_PART_TABLE = 100;
inline constexpr KXRESULT KX_ERR_MBR_UNREADABLE = 121;
inline constexpr KXRESULT KX_ERR_GEOMETRY = 128;
inline constexpr KXRESULT KX_ERR_OS_INVALID = 702;
inline constexpr KXRESULT KX_ERR_NO_SECTOR_BUFFER = 715;

KXRESULT kxLibOpen();
KXRESULT kxLibClose();
KXRESULT LibOpenDisk();
KXRESULT ReadPartTable(disk_info_tag* di, u32 sector, InMemEPBR_tag* table);

KXRESULT kxGetDiskInfo(disk_info_tag** out);
KXRESULT kxGetDiskInfo(disk_info_tag** out, u32 diskNumber);
disk_info_tag* GetDi(int diskNumber);
KXRESULT kxNewDIatEnd(disk_info_tag** out);
void kxDeletePiChain(partition_info_tag* first);
void kxDeleteDiChain(disk_info_tag* first);
// Closes a disk record's device handle, on the platform that opened it.
void kxCloseDiskHandle(KXOSHANDLE handle);

KXRESULT phyRead(disk_info_tag* di, u32 sector, void* buffer, u32 count);
KXRESULT phyWrite(disk_info_tag* di, u32 sector, const void* buffer, u32 count);
// Writes issued back to back while one lives (a batch of moved clusters):
// what the platform holds off around each write, the program's ending
// signals, it holds once over them all; one that comes meanwhile acts when
// the run ends, between two writes as ever. Keep it short: no waits inside.
class PHY_WRITE_RUN {
public:
    PHY_WRITE_RUN();
    ~PHY_WRITE_RUN();
    PHY_WRITE_RUN(const PHY_WRITE_RUN&) = delete;
    PHY_WRITE_RUN& operator=(const PHY_WRITE_RUN&) = delete;
};
// What was written to the disk reaches its medium: the ordering point that
// a recovery relies on (a later write must not land without the earlier ones).
KXRESULT phyFlush(disk_info_tag* di);
// Every disk of the chain; the first error.
KXRESULT kxFlushAllDisks();
KXRESULT TestReadSector(disk_info_tag* di, u32 sector);
KXRESULT kxConvertOsErr(u32 systemError);

void StripTrailingSpaces(char* text);
