/*
 * Reads the layout of a FAT volume from its boot sector and gets or sets single FAT entries.
 * ParseFatBootSector fills the FatLayout that the size helpers and FatTable depend on. FatTable
 * works through one buffered disk sector: Byte loads it, Set marks it dirty, and it is written
 * when another sector is needed, on Flush or on destruction. The destructor can't report a failed
 * write, so call Flush first where the result matters.
 */
#include "core/fatclusters.h"
#include "ptcheck_fat.h"

#include "core/kxle.h"
#include "core/kxmem.h"

namespace ptcheck {

namespace {

bool PowerOfTwo(u32 v) { return v && (v & (v - 1)) == 0; }

}  // namespace

// On false, the layout may be partly filled and must not be used.
bool ParseFatBootSector(const u8* bs, FatLayout* f) {
    if (kxGetLe16(bs + PT_SIGNATURE_OFFSET) != PT_SIGNATURE) return false;
    f->bytesPerSector = kxGetLe16(bs + 11);
    if (f->bytesPerSector < SECTOR_SIZE || f->bytesPerSector > 4096 || !PowerOfTwo(f->bytesPerSector)) return false;
    f->multiplier = f->bytesPerSector / SECTOR_SIZE;
    f->sectorsPerCluster = bs[13];
    f->reserved = kxGetLe16(bs + 14);
    f->fats = bs[16];
    f->rootEntries = kxGetLe16(bs + 17);
    u32 total16 = kxGetLe16(bs + 19);
    f->totalSectors = total16 ? total16 : kxGetLe32(bs + 32);
    u32 fat16 = kxGetLe16(bs + 22);
    f->fat32Layout = fat16 == 0;
    f->fatSize = fat16 ? fat16 : kxGetLe32(bs + 36);
    if (!PowerOfTwo(f->sectorsPerCluster) || f->reserved == 0 || f->fats == 0 || f->fatSize == 0) return false;
    // Root entries take 32 bytes each, rounded up to whole sectors: 512 entries in 512-byte
    // sectors need 32, and no entries need 0.
    f->rootSectors = static_cast<u32>((u64{f->rootEntries} * 32 + f->bytesPerSector - 1) / f->bytesPerSector);
    u64 system = u64{f->reserved} + u64{f->fats} * f->fatSize + f->rootSectors;
    if (system > 0xFFFFFFFFu) return false;
    f->systemSectors = static_cast<u32>(system);
    if (!ClustersForTotal(*f, f->totalSectors, &f->clusterCount)) return false;
    // A 16-bit FAT size of 0 selects 32-bit entries whatever the cluster count. Otherwise the
    // count decides between 12 and 16.
    f->entryBits = f->fat32Layout ? 32 : FatBitsForClusters(f->clusterCount) == 12 ? 12 : 16;
    return true;
}

u32 FatBitsForClusters(u32 clusters) {
    switch (FatTypeForClusters(clusters)) {
    case 1: return 12;
    case 2: return 16;
    default: return 32;
    }
}

bool ClustersForTotal(const FatLayout& f, u32 totalSectors, u32* clusters) {
    // Also keeps the subtraction below from wrapping.
    if (totalSectors <= f.systemSectors) return false;
    *clusters = (totalSectors - f.systemSectors) / f.sectorsPerCluster;
    return *clusters != 0;
}

// Counts entries from cluster 0 on: 9 sectors of 512 bytes hold 36864 bits, or 3072 entries of 12
// bits.
u32 FatCapacity(const FatLayout& f) {
    u64 bits = u64{f.fatSize} * f.bytesPerSector * 8;
    u64 n = bits / f.entryBits;
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(n);
}

FatTable::FatTable(disk_info_tag* di, u32 partitionStart, const FatLayout& f, u32 copy)
    : di_(di),
      first_(u64{partitionStart} + (u64{f.reserved} + u64{copy} * f.fatSize) * f.multiplier),
      limit_(u64{f.fatSize} * f.multiplier),
      bits_(f.entryBits),
      buf_(TempSectorBuf()) {}

FatTable::~FatTable() {
    Flush();
    if (buf_) ReleaseSectorBuf(&buf_);
}

// The pointer is good only until the next call, which may load another sector into the same
// buffer.
KXRESULT FatTable::Byte(u64 offset, u8** p) {
    if (!buf_) return KX_ERR_NO_SECTOR_BUFFER;
    u64 sector = offset / SECTOR_SIZE;
    if (sector >= limit_ || first_ + sector > 0xFFFFFFFFu) return KX_ERR_BAD_ARGUMENT;
    if (sector != cached_) {
        if (KXRESULT r = Flush()) return r;
        // Forgets the old sector first, so a failed read can't leave its number on a buffer with
        // unknown contents.
        cached_ = ~u64{0};
        if (KXRESULT r = phyRead(di_, static_cast<u32>(first_ + sector), buf_, 1)) return r;
        cached_ = sector;
    }
    *p = buf_ + offset % SECTOR_SIZE;
    return KX_OK;
}

KXRESULT FatTable::Flush() {
    if (!dirty_) return KX_OK;
    dirty_ = false;
    return phyWrite(di_, static_cast<u32>(first_ + cached_), buf_, 1);
}

KXRESULT FatTable::Get(u32 cluster, u32* value) {
    u8* p = nullptr;
    if (bits_ == 12) {
        u64 at = u64{cluster} * 3 / 2;
        if (KXRESULT r = Byte(at, &p)) return r;
        // Copied at once, because the second byte may lie in the next sector: entry 341 occupies
        // bytes 511 and 512.
        u32 lo = *p;
        if (KXRESULT r = Byte(at + 1, &p)) return r;
        u32 v = lo | (u32{*p} << 8);
        *value = (cluster & 1) ? v >> 4 : v & 0xFFF;
        return KX_OK;
    }
    u32 width = bits_ / 8;
    u32 v = 0;
    for (u32 i = 0; i < width; ++i) {
        if (KXRESULT r = Byte(u64{cluster} * width + i, &p)) return r;
        v |= u32{*p} << (8 * i);
    }
    *value = bits_ == 32 ? v & 0x0FFFFFFF : v;
    return KX_OK;
}

KXRESULT FatTable::Set(u32 cluster, u32 value) {
    u8* p = nullptr;
    if (bits_ == 12) {
        u64 at = u64{cluster} * 3 / 2;
        value &= 0xFFF;
        if (KXRESULT r = Byte(at, &p)) return r;
        *p = (cluster & 1) ? static_cast<u8>((*p & 0x0F) | ((value & 0x0F) << 4)) : static_cast<u8>(value);
        // Marked before the next Byte call, which may have to write this sector out to load the
        // following one.
        dirty_ = true;
        if (KXRESULT r = Byte(at + 1, &p)) return r;
        *p = (cluster & 1) ? static_cast<u8>(value >> 4) : static_cast<u8>((*p & 0xF0) | (value >> 8));
        dirty_ = true;
        return KX_OK;
    }
    u32 width = bits_ / 8;
    if (bits_ == 32) {
        // The top four bits of a FAT32 entry are reserved and keep their value.
        u8* top = nullptr;
        if (KXRESULT r = Byte(u64{cluster} * 4 + 3, &top)) return r;
        // Bits 28 to 31 come from the entry's last byte on disk, the other 28 from the caller.
        value = (value & 0x0FFFFFFF) | (static_cast<u32>(*top & 0xF0) << 24);
    }
    for (u32 i = 0; i < width; ++i) {
        if (KXRESULT r = Byte(u64{cluster} * width + i, &p)) return r;
        *p = static_cast<u8>(value >> (8 * i));
        dirty_ = true;
    }
    return KX_OK;
}

}  // namespace ptcheck
