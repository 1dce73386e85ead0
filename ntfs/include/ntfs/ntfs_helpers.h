// Stateless helpers of the NTFS engine: cluster numbers, mapping pairs,
// update-sequence fix-ups, NT time, upper case and collation, layout
// defaults and UTF-16 paths.
#pragma once

#include "core/kxtypes.h"

inline constexpr u32 NTFS_SLCN_NONE = 0xFFFFFFFFu;     // no clusters, offset -1 on disk
inline constexpr u32 NTFS_SLCN_SPARSE = 0xFFFFFFFEu;   // no clusters, no offset field

inline u64 ntfsGetLe64(const u8* p) {
    u64 v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
inline void ntfsPutLe64(u8* p, u64 v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

u32 ntfsLcnToSlcn(u64 lcn);
u64 ntfsSlcnToLcn(u32 slcn);
int ntfsIsExternalFrs(const u8* record);
inline u32 ntfsRound8(u32 v) { return (v + 7) & ~7u; }
inline u32 ntfsRound64(u32 v) { return (v + 63) & ~63u; }

u64 ntfsGetMappingElement(u32 size, const u8* bytes);
u32 ntfsSetMappingElement(u64 value, u8* out);
// Decodes the pair at `pair`, which must end at or before `end`. A pair whose
// field sizes pass 8 or whose bytes pass `end` gives *next = null (the caller
// reports it); a pair without offset field gives offset 0 and *offsetSize 0.
u64 ntfsGetMappingPair(const u8* pair, const u8* end, const u8** next, u64* length, u32* offsetSize = nullptr);
// The encoded pair in a static buffer (17 bytes at most); copy it out at once.
const u8* ntfsSetMappingPair(u64 length, u64 distance, int omitZero, u32* size);

int ntfsRemoveSeq(u8* record, u32 usaOffset, u32 sectors);
void ntfsAddSeq(u8* record, u32 usaOffset, u32 sectors);

u64 ntfsGetCurrentTime();
u64 ntfsPosixToNtTime(u32 seconds);
u32 ntfsNtToPosixTime(u64 ntTime);
// Tests fix the clock: seconds since 1970 from the function, or the real clock when null.
using NTFS_CLOCK = u32 (*)();
void ntfsSetClock(NTFS_CLOCK clock);

u32 ntfsUpcaseChar(u32 c, int variant);
// Names are counted UTF-16 in little-endian bytes, wherever they lie.
int ntfsCstrcmp(u32 length1, const void* name1, u32 length2, const void* name2);

u32 ntfsLogFileSize(u64 volumeBytes);
u32 ntfsDefaultSPC(u32 sectors);
u32 ntfsEstimateFormatSects(u32 sectors, u32 sectorsPerCluster, u32 fileCount);

int ParseLastItem(char16_t* path, u16 separator, char16_t** last);
int CopyFirstItem(const char16_t* path, u16 separator, const char16_t** rest, char16_t* buffer, u32 size);
int ValidFileOrDirName(const char16_t* name);
int ValidPathAndFile(const char16_t* path);
u32 ntfsStrLen16(const char16_t* s);
