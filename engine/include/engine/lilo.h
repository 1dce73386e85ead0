// LILO's boot data: its first-stage boot sector in a partition, the two
// descriptor sectors listing the images, and each image's chain of map
// sectors. Addresses inside a moved partition follow the move; root device
// numbers follow a logical partition created or deleted in front of them.
#pragma once

#include "core/kxpart.h"

// A run of sectors: CHS or, with device bit 0x40, a 24-bit linear address.
struct SECTOR_ADDR {
    u8 b[5];

    u8 Device() const { return b[2]; }
    u8 Count() const { return b[4]; }
    bool Linear() const { return (b[2] & 0x40) != 0; }
    bool HardDisk() const { return (b[2] & 0x80) != 0; }
    u8 Drive() const { return b[2] & 0x3F; }
    u32 LinearSector() const { return b[0] | b[1] << 8 | u32{b[3]} << 16; }
    u32 Cylinder() const { return static_cast<u32>((b[0] & 0xC0) << 2 | b[1]); }
    u32 Head() const { return b[3]; }
    u32 Sector() const { return b[0] & 0x3Fu; }
};
static_assert(sizeof(SECTOR_ADDR) == 5);

// The first-stage boot sector, as far as it is patched.
inline constexpr u32 LILO_SIGNATURE_AT = 2;
inline constexpr u32 LILO_STAGE_AT = 6;
inline constexpr u16 LILO_FIRST_STAGE = 1;
inline constexpr u32 LILO_DESCR_AT = 20;     // two addresses
inline constexpr u32 LILO_CMDLINE_AT = 30;   // the default command line
inline constexpr u32 LILO_MESSAGE_AT = 38;   // the greeting text
inline constexpr u32 LILO_SECONDARY_AT = 43; // ten addresses
inline constexpr u32 LILO_SECONDARY_COUNT = 10;

// The descriptor area: a checksum word, then 52-byte image descriptors. Only
// the 19 that lie wholly inside its 1024 bytes are read.
inline constexpr u32 LILO_DESCR_SIZE = 1024;
inline constexpr u32 LILO_IMAGE_SIZE = 52;
inline constexpr u32 LILO_IMAGES = (LILO_DESCR_SIZE - 2) / LILO_IMAGE_SIZE;
inline constexpr u32 LILO_IMAGE_RAMDISK_SIZE_AT = 32;
inline constexpr u32 LILO_IMAGE_RAMDISK_AT = 36;
inline constexpr u32 LILO_IMAGE_KERNEL_AT = 41;
inline constexpr u16 LILO_CHECKSUM_SEED = 0xABCD;

// A map sector: 101 data runs and the link to the next map sector.
inline constexpr u32 LILO_MAP_ENTRIES = 102;
inline constexpr u32 LILO_MAP_LINK = 101;
inline constexpr u32 LILO_MAP_CMDLINE = 1;  // in a kernel's first map sector
inline constexpr u32 LILO_MAP_SETUP = 2;    // the kernel's boot sector
inline constexpr u32 LILO_ROOT_DEVICE_AT = 508;

// A listed sector outside every ext2 partition: not LILO's files.
inline constexpr KXRESULT KX_ERR_NOT_LILO_FILES = 35;
inline constexpr KXRESULT KX_ERR_LIST_TOO_LONG = 10;
// A patched address that no longer fits its 24 bits or 1024 cylinders.
inline constexpr KXRESULT KX_ERR_LILO_OUT_OF_REACH = KX_ERR_CYLINDER_TOO_LARGE;

// Linux's device number base of disk index 0 to 3 (hda to hdd).
u32 LiloDiskBase(u32 diskIndex);

u16 liloDescChecksum(const u8* descr);
// Whether sector 0 of a partition is LILO's first stage.
bool IsLiloBootSector(const u8* sector);

// After the partition moved from oldStart to newStart: every LILO address
// into its old extent follows it. Nothing is written when any patched
// address would not fit.
KXRESULT UpdateLiloAddr(partition_info_tag* moved, u32 oldStart, u32 newStart);
// After logical partition N of disk index D was created (3) or deleted (4):
// the root devices of the images of the LILO whose boot sector `boot` is.
KXRESULT UpdateLiloDevNum(partition_info_tag* pi, const u8* boot, u32 diskIndex, u32 partitionNumber, int change);
