// The NT disk registry: the binary value "Information" under HKLM
// "SYSTEM\DISK" that holds the drive letters, the partition numbering and the
// fault-tolerance sets of the disks, kept in step with the disks; the planned
// layout of the model as "VirtualInfo"; and the NT disk signature in the
// master boot record. All numbers are little-endian, as the structures below
// are laid out.
#pragma once

#include <bit>

#include "core/kxpart.h"

static_assert(std::endian::native == std::endian::little, "the disk registry is read in place");

#pragma pack(push, 1)

struct _DISK_CONFIG_HEADER {
    u32 Version;
    u32 CheckSum;
    u8 DirtyShutdown;
    u8 Reserved[3];
    u32 DiskInformationOffset;
    u32 DiskInformationSize;
    u32 FtInformationOffset;
    u32 FtInformationSize;
    u32 FtStripeWidth;
    u32 FtPoolSize;
    u32 NameOffset;
    u32 NameSize;
};
static_assert(sizeof(_DISK_CONFIG_HEADER) == 44);

struct DISK_REGISTRY {
    u16 NumberOfDisks;
    u16 ReservedShort;
    // NumberOfDisks DISK_DESCRIPTION follow.
};
static_assert(sizeof(DISK_REGISTRY) == 4);

struct DISK_DESCRIPTION {
    u16 NumberOfPartitions;
    u16 ReservedShort;
    u32 Signature;
    // NumberOfPartitions DISK_PARTITION follow.
};
static_assert(sizeof(DISK_DESCRIPTION) == 8);

struct DISK_PARTITION {
    u32 FtType;
    u32 FtState;
    u64 StartingOffset;
    u64 Length;
    u64 FtLength;
    u32 ReservedTwoLongs[2];
    u8 DriveLetter;
    u8 AssignDriveLetter;
    u16 LogicalNumber;
    u16 FtGroup;
    u16 FtMember;
    u8 Modified;
    u8 ReservedChars[3];
};
static_assert(sizeof(DISK_PARTITION) == 52);

struct FT_REGISTRY {
    u16 NumberOfComponents;
    u16 ReservedShort;
    // NumberOfComponents FT_DESCRIPTION follow.
};
static_assert(sizeof(FT_REGISTRY) == 4);

struct FT_DESCRIPTION {
    u16 NumberOfMembers;
    u16 Type;
    u32 Reserved;
    u32 FtVolumeState;
    // NumberOfMembers FT_MEMBER_DESCRIPTION follow.
};
static_assert(sizeof(FT_DESCRIPTION) == 12);

struct FT_MEMBER_DESCRIPTION {
    u16 State;
    u16 ReservedShort;
    u32 Signature;
    u32 OffsetToPartitionInfo;  // byte offset of the member's DISK_PARTITION in the blob
    u32 LogicalNumber;
};
static_assert(sizeof(FT_MEMBER_DESCRIPTION) == 16);

#pragma pack(pop)

// FT types and states.
inline constexpr u32 FT_MIRROR = 0;
inline constexpr u32 FT_STRIPE = 1;
inline constexpr u32 FT_STRIPE_WITH_PARITY = 2;
inline constexpr u32 FT_VOLUME_SET = 3;
inline constexpr u32 FT_NOT_FT = 4;
inline constexpr u32 FT_WHOLE_DISK = 5;
inline constexpr u16 FT_NO_GROUP = 0xFFFF;

inline constexpr u32 DISK_BLOB_BUFFER = 100000;
inline constexpr u32 DISK_BLOB_EMPTY_SIZE = 48;
inline constexpr u32 DISK_BLOB_VERSION = 3;

// A blob that does not hold together, or fault-tolerance references that do
// not match the disk part.
inline constexpr KXRESULT KX_ERR_DISK_REGISTRY = 101;

// The length of the value the header describes.
u32 ntDiskInfoLength(const _DISK_CONFIG_HEADER* blob);
// True when the header's parts and every count inside them lie within
// `size` bytes.
bool ntDiskInfoValid(const _DISK_CONFIG_HEADER* blob, u32 size);

// "Information", or the 48-byte empty blob when there is none; the caller
// frees *out with kxFreeMemory. 101 for a value that does not hold together.
KXRESULT ntDiskInfoRead(_DISK_CONFIG_HEADER** out);
// The planned layout "VirtualInfo"; an error when there is none.
KXRESULT ntDiskInfoReadPlanned(_DISK_CONFIG_HEADER** out);
// True when each disk of the chain that the valid blob lists (by signature,
// else by place) holds exactly the partitions listed for it (start and
// length of each system-recognised one), and `must` is among them.
bool ntDiskInfoDescribes(const _DISK_CONFIG_HEADER* blob, const disk_info_tag* chain, const disk_info_tag* must);
// As "VirtualInfo" when isVirtual, else as "Information".
KXRESULT ntDiskInfoWrite(const _DISK_CONFIG_HEADER* blob, int isVirtual);
void ntDiskInfoShow(const _DISK_CONFIG_HEADER* blob);

// From the live disks, written only when it changed; disks without a
// signature get one in their master boot record after the value is written.
// The windowed build's ntDiskInfoRebuild; the boot-time build renames the
// planned layout into place instead, and uses this when the disks are not
// laid out as planned.
KXRESULT ntDiskInfoRebuild();
KXRESULT ntDiskInfoRebuildLive();

DISK_PARTITION* ntFindPartByOffset(_DISK_CONFIG_HEADER* blob, u32 offset, u32* diskIndex);
DISK_PARTITION* ntFindPartByStart(_DISK_CONFIG_HEADER* blob, u32 diskIndex, u64 startingOffset);
// Order of drive-layout entries (PARTITION_INFORMATION) by starting offset.
int ntCompareStart(const void* a, const void* b);

u32 ntFormDiskSignature(disk_info_tag* di);
u32 ntReadMbrDiskSignature(disk_info_tag* di);
KXRESULT ntWriteMbrDiskSignature(disk_info_tag* di, u32 signature);
