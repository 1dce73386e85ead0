// A drive's partitions as the library reads them from its chain of tables,
// with a file-system view of each.
#pragma once

#include "disklib/kxtypes.h"

class KXDrive;
class KXSystem;
class KXFileSystem;

// Kinds of partition.
inline constexpr u8 KXD_PRIMARY = 1;
inline constexpr u8 KXD_EXTENDED = 2;
inline constexpr u8 KXD_LOGICAL = 4;

// File-system codes.
inline constexpr u8 KXD_FS_UNKNOWN = 0;
inline constexpr u8 KXD_FS_FAT = 1;
inline constexpr u8 KXD_FS_NTFS = 4;
inline constexpr u8 KXD_FS_EXTENDED = 5;
inline constexpr u8 KXD_FS_OTHER_IFS = 7;
inline constexpr u8 KXD_FS_UNREADABLE = 8;
inline constexpr u8 KXD_FS_FAT32 = 13;
inline constexpr u8 KXD_FS_KX = 14;
inline constexpr u8 KXD_FS_UNFORMATTED = 16;

inline bool IsExtendedType(u8 type) { return type == 0x05 || type == 0x0F; }

class KXPartition {
public:
    KXPartition(KXDrive* drive, const u8* entry, u64 start, u8 kind);
    ~KXPartition();  // deletes the file-system view
    KXPartition(const KXPartition&) = delete;
    KXPartition& operator=(const KXPartition&) = delete;

    u32 Init(u16 options);
    u32 DetectFileSystem();

    u8 Type() const { return entry[4]; }
    u32 Size() const { return kxdGet32(entry + 12); }

    KXDrive* drive;
    KXPartition* next = nullptr;
    u8 entry[16];
    u64 start;  // absolute: table sector + relative start
    u8 kind;
    u8 fsCode = KXD_FS_UNKNOWN;
    KXFileSystem* fileSystem = nullptr;
};

// Reads the drive's chain of tables into its partition list, sorted by start.
u32 ReadPartitionChain(KXSystem* system, KXDrive* drive);
// Checks one table image; `tableSector` is where it lies, `extendedBase` the
// start of the extended partition (0 in the master boot record). In repair
// mode it mends what it can and writes a changed image back.
u32 CheckPartitionTable(KXSystem* system, KXDrive* drive, u8* image, u32 tableSector, u32 extendedBase);

// The boot program of a master boot record the repair rebuilds.
extern const u8 kBuiltInMbrCode[446];
