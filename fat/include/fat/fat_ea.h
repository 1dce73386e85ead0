// The OS/2 extended-attribute file "EA DATA. SF" of a FAT volume: its check,
// its re-basing for a new cluster size, and the reading of one file's EA set
// for the FAT to HPFS conversion.
#pragma once

#include "core/kxpart.h"
#include "core/kxtypes.h"

class FAT_VOLUME;

inline constexpr KXRESULT FAT_ERR_EA_CORRUPT = 2024;
inline constexpr KXRESULT FAT_ERR_RUN_LIST_FULL = 1000;

// Layout of the file.
inline constexpr u32 EA_FILE_HEADER_BYTES = 512;
inline constexpr u32 EA_FILE_BASES_OFFSET = 32;
inline constexpr u32 EA_FILE_GROUPS = 240;  // group bases the header holds
inline constexpr u32 EA_FILE_PER_GROUP = 128;
inline constexpr u32 EA_SET_LENGTH_OFFSET = 26;
inline constexpr u32 EA_SET_LIST_OFFSET = 30;
inline constexpr u16 EA_FREE_HANDLE = 0xFFFF;
inline constexpr u32 EA_SET_BUFFER_BYTES = 0x10000;

// Builds a volume on the partition and checks its EA file.
int kxCheckFatEas(partition_info_tag* pi);

// One HPFS allocation sector as built in memory (500 bytes are used).
struct ALSEC {
    u8 bytes[512];
};
// The converter's HPFS records; only their bytes are touched here.
struct FNODE;
struct HPFS_DIRENTRY;

struct HPFS_RUN {
    u32 bytes;
    u32 firstSector;
};
inline constexpr u32 HPFS_RUN_LIMIT = 128;
inline constexpr u32 ALSEC_SIGNATURE = 0x37E40AAE;
inline constexpr u32 ALSEC_MAX_LEAVES = 40;

// The HPFS side's sector allocator, set by the conversion while it runs:
// the first of `count` contiguous free sectors of the volume being built,
// marked used (2008 when there are none). Null: no conversion runs.
using HPFS_SECTOR_ALLOCATOR = KXRESULT (*)(u32* first, u32 count, u32 flags);
void FatEaSetHpfsAllocator(HPFS_SECTOR_ALLOCATOR allocator);
inline constexpr u32 HPFS_EA_ASSIGN_FLAGS = 20;  // contiguous and marked, upward
inline constexpr KXRESULT FAT_ERR_NO_HPFS_SECTOR = 2008;

// Leaves for the runs from the given logical sector on; the logical sector
// after the last run.
u32 FillLeaf(ALSEC* alsec, const HPFS_RUN* runs, u32 count, u32 firstLogical);
int HpfsWrite(HPFS_RUN* runs, u32* count, u32 limit, const void* data, u32 bytes, u32 handle);
int HpfsBuildAlsec(HPFS_RUN* runs, u32 count, ALSEC* top, u32 handle);

class FAT_EA {
public:
    FAT_EA() = default;
    ~FAT_EA() { UnInit(); }
    FAT_EA(const FAT_EA&) = delete;
    FAT_EA& operator=(const FAT_EA&) = delete;

    int Init(partition_info_tag* pi);
    void UnInit();
    int LoadEa(u16 handle);
    void GetLongname(char* out);
    int CreateHpfsEa(FNODE* fnode, u32 fnodeSector, HPFS_DIRENTRY* entry, u32 handle);

    FAT_VOLUME* volume = nullptr;
    u8* buffer = nullptr;
    u32 loaded = 0;
};
