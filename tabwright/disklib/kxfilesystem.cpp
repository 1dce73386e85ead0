/*
 * Reads the boot sector of a FAT volume, copies its label out and counts its free and used
 * sectors. Init does as much as the options ask and records in state how far it came, which
 * decides later whether GetVolumeLabel has a boot sector to use. Each CountFreeSectors only
 * derives the layout from the boot sector; countFree then walks the table itself.
 */
#include "disklib/kxfilesystem.h"

#include "disklib/kxpartition.h"
#include "disklib/kxsystem.h"

#include <algorithm>
#include <cstring>

namespace {

// The geometry comes off the disk: the entries counted never pass the FAT's
// own sectors, and a volume that describes no clusters has none free.
struct FatLayout {
    u64 fatStart;  // absolute sector
    u32 fatSectors;
    u32 sectorsPerCluster;
    u64 entries;         // clusters + the two reserved entries
    unsigned entryBits;  // 12, 16 or 32
};

// Three sectors hold a whole number of entries of every width.
constexpr u32 kChunkSectors = 3;

// n counts from the start of the chunk, not of the table.
u32 entryAt(const u8* chunk, u64 n, unsigned bits) {
    if (bits == 16) return kxdGet16(chunk + 2 * n);
    // The top four bits of a 32-bit entry are reserved and may be set in a free one.
    if (bits == 32) return kxdGet32(chunk + 4 * n) & 0x0FFFFFFF;
    // Two 12-bit entries share three bytes: entry 3 starts in byte 4 and is the upper 12 bits of
    // the word there.
    const u16 pair = kxdGet16(chunk + n + n / 2);
    return (n & 1) ? pair >> 4 : pair & 0x0FFF;
}

u32 countFree(KXPartition* p, const FatLayout& f) {
    const u64 capacity = static_cast<u64>(f.fatSectors) * KXD_SECTOR_SIZE * 8 / f.entryBits;
    const u64 entries = std::min(f.entries, capacity);
    // 1024, 768 or 384 entries for 12, 16 or 32 bits, so none straddles two chunks.
    const u64 perChunk = kChunkSectors * KXD_SECTOR_SIZE * 8 / f.entryBits;
    u8 chunk[kChunkSectors * KXD_SECTOR_SIZE];
    u64 free = 0;
    for (u64 first = 0, done = 0; first < entries; first += perChunk, done += kChunkSectors) {
        const u64 sector = f.fatStart + done;
        const u32 count = static_cast<u32>(std::min<u64>(kChunkSectors, f.fatSectors - done));
        // The cast below would wrap past 32 bits. Like a failed read, this drops the partial count
        // and gives 0.
        if (sector + count > 0x100000000ull) return 0;
        std::memset(chunk, 0, sizeof chunk);
        if (gDiskSystem->ReadSectors(p->drive, static_cast<u32>(sector), chunk, count) != KXD_OK) return 0;
        // Entries 0 and 1 stand for no cluster.
        for (u64 n = first < 2 ? 2 : first; n < std::min(entries, first + perChunk); ++n)
            if (entryAt(chunk, n - first, f.entryBits) == 0) free += f.sectorsPerCluster;
    }
    return static_cast<u32>(std::min<u64>(free, 0xFFFFFFFFu));
}

}  // namespace

u32 KXFileSystem::Init(u16) { return KXD_OK; }

u32 KXFileSystem::GetVolumeLabel(char* out) {
    out[0] = 0;
    return KXD_NO_LABEL;
}

u32 KXFatFileSystem::Init(u16 options) {
    if (!(options & KXD_OPT_READ_BOOT)) return KXD_OK;
    if (partition->start > 0xFFFFFFFFu) return KXD_READ_FAILED;
    u32 r = gDiskSystem->ReadSectors(partition->drive, static_cast<u32>(partition->start), bootSector, 1);
    if (r != KXD_OK) return r;
    state = KXD_FS_STATE_BOOT_READ;
    // Reached only if the boot sector was asked for too.
    if (options & KXD_OPT_COUNT_FREE) {
        freeSectors = CountFreeSectors();
        const u32 size = partition->Size();
        usedSectors = size > freeSectors ? size - freeSectors : 0;
        state = KXD_FS_STATE_COUNTED;
    }
    return KXD_OK;
}

u32 KXFatFileSystem::GetVolumeLabel(char* out) {
    if (state < KXD_FS_STATE_BOOT_READ) return KXFileSystem::GetVolumeLabel(out);
    // The label has no terminator of its own, so out needs 12 bytes.
    std::memcpy(out, bootSector + LabelOffset(), 11);
    out[11] = 0;
    return KXD_OK;
}

// Small volumes keep their size in the 16-bit total; below 4085 clusters
// the FAT's entries are 12 bits wide.
u32 KXFatFileSystem::CountFreeSectors() {
    const u8* b = bootSector;
    const u16 small = kxdGet16(b + 19);
    const u64 total = small ? small : kxdGet32(b + 32);
    const u32 reserved = kxdGet16(b + 14), fats = b[16], perFat = kxdGet16(b + 22);
    // 16 directory entries of 32 bytes fill a sector: 512 entries take 32.
    const u32 rootSectors = kxdGet16(b + 17) / 16;
    const u64 system = reserved + static_cast<u64>(fats) * perFat + rootSectors;
    const u32 perCluster = b[13];
    // Guards the division and keeps the subtraction from wrapping.
    if (perCluster == 0 || total <= system) return 0;
    const u64 clusters = (total - system) / perCluster;
    FatLayout f{partition->start + reserved, perFat, perCluster, clusters + 2, clusters < 4085 ? 12u : 16u};
    return countFree(partition, f);
}

// FAT32 has no fixed root area to subtract, and its table size is a 32-bit field.
u32 KXFat32FileSystem::CountFreeSectors() {
    const u8* b = bootSector;
    const u64 total = kxdGet32(b + 32);
    const u32 reserved = kxdGet16(b + 14), fats = b[16], perFat = kxdGet32(b + 36);
    const u64 system = reserved + static_cast<u64>(fats) * perFat;
    const u32 perCluster = b[13];
    if (perCluster == 0 || total <= system) return 0;
    FatLayout f{partition->start + reserved, perFat, perCluster, (total - system) / perCluster + 2, 32};
    return countFree(partition, f);
}
