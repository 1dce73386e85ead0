// ntfsFormat: places the MFT and its mirror clear of bad sectors, writes
// the three boot sectors and builds the system records.
#include <cstring>
#include <initializer_list>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxle.h"
#include "core/kxdisk.h"
#include "core/progress.h"
#include "fat/fat_serial.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_format.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"

namespace {

constexpr u32 kMinSectors = 4096;
// The last start tried is first + 199, the last of the 200 sectors that a quick format tests from
// there.
constexpr u32 kSearchWindow = 199;
constexpr u32 kCheckingText = 637;

// Works for any nonzero m: 32099 in steps of 8 gives 32104.
u64 RoundUp(u64 v, u32 m) { return (v + m - 1) / m * m; }

// A record is one cluster, except that one-sector clusters take two; BS_CLUSTERS_PER_FRS must say
// the same.
u32 FrsSize(u32 spc) { return spc == 1 ? 1024 : spc * SECTOR_SIZE; }

// The first start from `first` on, in steps of a cluster, whose whole
// extent of `length` sectors is clean; false when the window has none.
bool CleanStart(const BAD_SECT_LIST& bad, u64 first, u32 length, u32 spc, u64* out) {
    // With sector 35 bad and 8 sectors a cluster, the extent from 32 holds it and the one from 40
    // does not, so 40 is chosen. `first` is a copy, so `out` may point to the caller's own start;
    // it stays unchanged on failure.
    for (u64 start = first; start <= first + kSearchWindow; start += spc) {
        bool clean = true;
        for (u32 i = 0; i < bad.GetCount() && clean; ++i)
            clean = !(bad[i] >= start && bad[i] < start + length);
        if (clean) {
            *out = start;
            return true;
        }
    }
    return false;
}

}  // namespace

void BuildNTFSBootSector(partition_info_tag* pi, u64 mftStart, u64 mirrorStart, u8 spc, u8* s) {
    std::memset(s, 0, SECTOR_SIZE);
    s[0] = 0xEB, s[1] = 0x5B, s[2] = 0x90;
    std::memcpy(s + 3, "NTFS    ", 8);
    kxPutLe16(s + BS_BYTES_PER_SECTOR, SECTOR_SIZE);
    s[BS_SPC] = spc;
    s[21] = 0xF8;
    disk_info_tag* di = pi->disk;
    u16 spt = di ? static_cast<u16>(di->sectorsPerTrack) : 63;
    kxPutLe16(s + BS_SPT, spt);
    kxPutLe16(s + BS_HEADS, di ? static_cast<u16>(di->heads) : 255);
    bool logical = pi->tableSector != 0 && pi->tableSector != 0xFFFFFFFFu;
    // A logical partition counts its hidden sectors from its own table, one track before it;
    // others count from the start of the disk.
    kxPutLe32(s + BS_HIDDEN, logical ? spt : pi->startSector);
    s[36] = 0x80;
    s[38] = 0x80;
    // One less than the partition, whose last sector holds a copy of this boot sector outside the
    // volume.
    ntfsPutLe64(s + BS_TOTAL, pi->sectorCount - 1);
    ntfsPutLe64(s + BS_MFT, mftStart / spc);
    ntfsPutLe64(s + BS_MFTMIRR, mirrorStart / spc);
    s[BS_CLUSTERS_PER_FRS] = spc == 1 ? 2 : 1;
    // Keeps index buffers at 8 sectors, 4096 bytes, for each allowed cluster size.
    kxPutLe32(s + BS_CLUSTERS_PER_IAB, 8 / spc);
    u64 unique = GimmeUniqueID();
    u64 serial = unique * unique;
    ntfsPutLe64(s + BS_SERIAL, serial);
    // 84 + 428 = 512: the code fills the sector to its end and brings the 55 AA signature with it.
    std::memcpy(s + 84, NTFSBootCode(), 428);
    pi->serialNumber = static_cast<u32>(serial);
}

int WriteNTFSBootSectors(partition_info_tag* pi, u32 handle, u64 mftStart, u64 mirrorStart, u8 spc) {
    u8 s[SECTOR_SIZE];
    BuildNTFSBootSector(pi, mftStart, mirrorStart, spc, s);
    // The boot sector proper, then its copies in the last and the middle sector. The mirror is
    // placed from size / 2 + 1 on to stay clear of the middle one.
    for (u32 sector : {0u, pi->sectorCount - 1, pi->sectorCount / 2})
        if (int r = static_cast<int>(kxLogWrite(handle, sector, s, 1))) return r;
    return KX_OK;
}

int ntfsFormat(partition_info_tag* pi, const char16_t* label, int fullTest, u32 spc) {
    if (!pi) return KX_ERR_BAD_ARGUMENT;
    u32 size = pi->sectorCount;
    if (size < kMinSectors) return NTFS_TOO_SMALL;
    if (!spc) spc = ntfsDefaultSPC(size);
    // Leaves 1, 2, 4 and 8: a power of two shares no bit with the number below it.
    if (spc > 8 || (spc & (spc - 1))) return NTFS_BAD_CLUSTER_SIZE;
    u32 handle = 0;
    int r = static_cast<int>(kxLogOpen(pi, &handle));
    if (r) return r;
    PROGRESS progress(0);
    progress.Update(5, 100);
    u64 mftStart = RoundUp(32, spc), mirrorStart = RoundUp(size / 2 + 1, spc);
    // Set before anything is written and changed to FS_NTFS only after full success, so a format
    // that fails from here on leaves the partition marked unformatted.
    pi->fsKind = FS_UNFORMATTED;
    BAD_SECT_LIST bad;
    if (fullTest) r = bad.TestSects(handle, 0, size, kCheckingText, 0xFFFFFFFFu);
    else {
        // The quick test reads only the 200 sectors from each planned start.
        r = bad.TestSects(handle, static_cast<u32>(mftStart), 200, kCheckingText, 0xFFFFFFFFu);
        if (!r) r = bad.TestSects(handle, static_cast<u32>(mirrorStart), 200, kCheckingText, 0xFFFFFFFFu);
    }
    progress.Update(15, 100);
    // The whole first extent of the MFT (16 records) and of the mirror
    // (4 records) must be readable, not only their first cluster.
    u32 frs = FrsSize(spc);
    // One sector a cluster gives 32 sectors for the MFT and 8 for the mirror; eight give 128 and
    // 32.
    u32 mftSectors = static_cast<u32>(RoundUp(16 * frs / SECTOR_SIZE, spc));
    u32 mirrorSectors = static_cast<u32>(RoundUp(4 * frs / SECTOR_SIZE, spc));
    if (!r && bad.GetCount()) {
        bad.SortBadSects();
        if (!CleanStart(bad, mftStart, mftSectors, spc, &mftStart) ||
            !CleanStart(bad, mirrorStart, mirrorSectors, spc, &mirrorStart))
            r = NTFS_TOO_MANY_BAD;
    }
    if (!r) r = WriteNTFSBootSectors(pi, handle, mftStart, mirrorStart, static_cast<u8>(spc));
    progress.Update(25, 100);
    if (!r) r = CreateMFT(pi, spc, label, &bad, mirrorStart);
    if (!r) {
        pi->fsKind = FS_NTFS;
        progress.Update(100, 100);
    }
    // Steps after the open pass their error along in r instead of returning, so the handle is
    // closed on each path.
    kxLogClose(handle);
    return r;
}
