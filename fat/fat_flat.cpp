// sFATVARS: the flat FAT12/FAT16 record of the check disk.
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "fat/fat_boot.h"
#include "fat/fat_flat.h"
#include "fat/fat_types.h"

namespace {

// Turns a boot sector into a flat record of FAT12 or FAT16 geometry and loads the FAT as a table
// of 16-bit entries. kxInitFatParms clears the record, reads sector 0 and has Derive check the
// values before storing them; InitFatVarsAndFat runs that first and then reads the FAT. The record
// ends up owning the table in fat16. The caller must free it before reusing the record, because
// clearing drops the pointer.
constexpr u32 MAX_CLUST_BYTES = 32768;
constexpr u32 FLAT_LAST_CLUST_MOST = 65526;

// Clearing the lowest set bit leaves 0 only for a power of two: 8 & 7 is 0, but 6 & 5 is 4. Zero
// needs its own test.
bool PowerOfTwo(u32 v) { return v != 0 && (v & (v - 1)) == 0; }

// The record's values from its boot sector, checked before any is stored.
KXRESULT Derive(const partition_info_tag* pi, sFATVARS* v) {
    const BootSect_tag* b = reinterpret_cast<const BootSect_tag*>(v->boot);
    const u32 total16 = b->TotalSects16(), total32 = b->TotalSects32();
    const u32 total = total16 ? total16 : total32;
    // The effective total is what must fit: a 16-bit field of 0 defers to the 32-bit one.
    if (total > pi->sectorCount) return FAT_ERR_FS_TOO_BIG;

    const u32 spc = b->SectsPerClust(), bps = b->BytesPerSect();
    if ((spc & 0x80) || !PowerOfTwo(spc)) dprintf("Cluster size (0x%04x) is invalid!\n", spc);
    if (!PowerOfTwo(bps)) dprintf("Sector size (0x%04x) is invalid!\n", bps);
    // This comes before the general geometry test so that 128 sectors of 512 bytes, 65536 in all,
    // report the cluster size as the cause.
    if (u64{spc} * bps > MAX_CLUST_BYTES) return FAT_ERR_CLUSTER_TOO_BIG;
    if (bps != SECTOR_SIZE || !PowerOfTwo(spc) || spc > 64 || b->NumFats() == 0) return FAT_ERR_GEOMETRY;

    const u64 firstRoot = u64{b->NumFats()} * b->SectsPerFat16() + b->ReservedSects();
    // The root directory is rounded up to whole sectors: 224 entries take 7168 bytes, which makes
    // 14 sectors of 512.
    const u64 firstData = firstRoot + (u64{b->RootEntries()} * 32 + bps - 1) / bps;
    // This also keeps the subtraction below from wrapping.
    if (firstData >= total) return FAT_ERR_GEOMETRY;
    const u64 clusters = (total - firstData) / spc;
    // Cluster numbers start at 2, so 100 clusters end at number 101.
    const u64 last = clusters + 1;
    const u32 bits = FatTypeForClusters(clusters) == FAT_TYPE_12 ? 12 : 16;
    const u64 fatBytes = u64{b->SectsPerFat16()} * bps;
    // A FAT12 entry takes one and a half bytes, so 3072 bytes hold 2048 entries. The table needs
    // last + 1 of them because entries 0 and 1 count too.
    const u64 holds = bits == 12 ? fatBytes * 2 / 3 : fatBytes / 2;
    if (last < 2 || last > FLAT_LAST_CLUST_MOST || holds < last + 1) return FAT_ERR_GEOMETRY;

    v->bytesPerClust = static_cast<u16>(spc * bps);
    // Mask and shift replace remainder and division by the cluster size: 8 sectors give mask 7 and
    // shift 3.
    v->clustMask = static_cast<u8>(spc - 1);
    u8 shift = 0;
    while ((1u << shift) < spc) ++shift;
    v->clustShift = shift;
    v->firstRootSect = static_cast<u32>(firstRoot);
    v->firstDataSect = static_cast<u32>(firstData);
    v->lastClust = static_cast<u16>(last);
    v->fatBits = static_cast<u8>(bits);
    return KX_OK;
}

}  // namespace

KXRESULT kxInitFatParms(partition_info_tag* pi, sFATVARS* v) {
    std::memset(v, 0, sizeof *v);
    // The record and its FAT read work in 512-byte sectors only.
    if (pi->sectorMultiplier > 1) return FAT_ERR_GEOMETRY;
    u8* sector = nullptr;
    if (kxGetMemory(SECTOR_SIZE, &sector) != KX_OK) return KX_ERR_NO_MEMORY;
    u32 h = 0;
    KXRESULT r = kxLogOpen(pi, &h);
    if (r == KX_OK) {
        r = kxFatRead(h, 0, sector, 1);
        kxLogClose(h);
    }
    if (r == KX_OK) {
        std::memcpy(v->boot, sector, sizeof v->boot);
        r = Derive(pi, v);
    }
    kxFreeMemory(&sector);
    return r;
}

KXRESULT InitFatVarsAndFat(partition_info_tag* pi, sFATVARS* v) {
    KXRESULT r = kxInitFatParms(pi, v);
    if (r != KX_OK || v->fat16) return r;
    const BootSect_tag* b = reinterpret_cast<const BootSect_tag*>(v->boot);
    const u32 fatSects = b->SectsPerFat16();
    const u64 fatBytes = u64{fatSects} * SECTOR_SIZE;  // at most 32 MB
    u32 h = 0;
    r = kxLogOpen(pi, &h);
    if (r != KX_OK) return r;
    u8* raw = nullptr;
    u16* wide = nullptr;
    if (v->fatBits == 16) {
        r = kxGetMemory(static_cast<u32>(fatBytes), &wide);
        if (r == KX_OK) r = kxFatRead(h, b->ReservedSects(), wide, fatSects);
    } else {
        r = kxGetMemory(static_cast<u32>(fatBytes), &raw);
        // Widening needs four thirds of the packed size, so this leaves room to spare: 3072 packed
        // bytes become 4096 and 4608 are allocated.
        if (r == KX_OK) r = kxGetMemory(static_cast<u32>(fatBytes * 3 / 2), &wide);
        if (r == KX_OK) r = kxFatRead(h, b->ReservedSects(), raw, fatSects);
        if (r == KX_OK) kxConvert12to16Bit(wide, raw, v->lastClust);
    }
    kxLogClose(h);
    if (raw) kxFreeMemory(&raw);
    // The packed copy is freed either way, but the wide table only on failure; on success it
    // passes to the record.
    if (r != KX_OK) {
        if (wide) kxFreeMemory(&wide);
        return r;
    }
    v->fat16 = wide;
    return KX_OK;
}

void kxConvert12to16Bit(u16* dst, const u8* src, int lastClust) {
    for (int i = 0; i <= lastClust; ++i) {
        // Entries start at bytes 0, 1, 3, 4 and so on. Even ones take the low 12 bits of their two
        // bytes, odd ones the high 12.
        const u8* p = src + i * 3 / 2;
        u16 e = (i & 1) ? static_cast<u16>((p[0] >> 4) | (p[1] << 4)) : static_cast<u16>(p[0] | ((p[1] & 0x0F) << 8));
        // Bad and end marks move to their 16-bit values, 0xFF7 to 0xFFF7 and 0xFFF to 0xFFFF,
        // while links up to 0xFF6 stay as they are.
        if (e >= 0xFF7) e = static_cast<u16>(e + 0xF000);
        dst[i] = e;
    }
}
