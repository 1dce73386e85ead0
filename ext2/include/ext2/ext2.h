// What the engine operations call in the ext2 engine: format, check, resize,
// information, free-space estimate and label of an ext2 partition. Each
// entry makes its own volume on the record and closes it again; only one
// ext2 volume is open in the program at a time.
#pragma once

#include "core/fsinfo.h"
#include "core/kxpart.h"

// Information of an ext2 partition.
struct ext2_chkdsk_tag {
    fs_info_head_tag head;
    u8 revision;
    u8 minorRevision;
    u32 usedSectors;
    u32 freeSectors;
    u32 badSectors;
    u32 totalSectors;
    u16 bytesPerSector;
    u8 sectorsPerBlock;
};

// Results of the ext2 engine besides the library's translated codes.
inline constexpr KXRESULT EXT2_ERR_MISC = 1100;
inline constexpr KXRESULT EXT2_ERR_NOT_IMPLEMENTED = 1101;
inline constexpr KXRESULT EXT2_ERR_NO_SPACE = 1113;
inline constexpr KXRESULT EXT2_ERR_BAD_BITMAPS = 1127;
inline constexpr KXRESULT EXT2_ERR_CORRUPT = 1200;
inline constexpr KXRESULT EXT2_ERR_VERSION = 510;
inline constexpr KXRESULT EXT2_ERR_VOLUME_NOT_OPEN = 725;
inline constexpr KXRESULT EXT2_ERR_WRITE_FAULT = 49;

// test: read-test the whole partition first and keep its bad blocks out.
KXRESULT ext2Format(partition_info_tag* pi, const char* label, int test);
// Checks and repairs; the record is not written. With reportOnly, and on a
// disk excluded from changes, the findings are logged and nothing is written.
KXRESULT ext2Check(partition_info_tag* pi, ext2_chkdsk_tag* unused, int reportOnly = 0);
KXRESULT ext2Resize(partition_info_tag* pi, u32 sectors, u32 unused);
KXRESULT GetExt2Info(partition_info_tag* pi, ext2_chkdsk_tag* out);
// Free sectors; the record's file estimate becomes the inodes in use.
KXRESULT ext2EstimateFilesAndFreeSects(partition_info_tag* pi, u32* freeSectors);
// out: at least 17 bytes.
KXRESULT ext2GetVolLabel(partition_info_tag* pi, char* out);
// name: at most 16 bytes are kept; null clears the name.
KXRESULT ext2SetVolLabel(partition_info_tag* pi, const char* name);
// The sectors a new file system of this size occupies (0xFFFFFFFF: too
// small); sectorsPerBlock 0 means 2.
u32 ext2CalcGroupLayout(u32 sectors, u32 sectorsPerBlock, u32 files);
