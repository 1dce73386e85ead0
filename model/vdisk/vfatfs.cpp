// The FAT view: the layout read from the volume or planned for a new one,
// the FAT limit tables (from the volume's cluster chains, or by rule), and
// what a change of size or FAT kind does to them.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>

#include "core/limits.h"
#include "core/uibridge.h"
#include "fat/fat_layout.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"
#include "vmodel/estimates.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vlimits.h"
#include "vmodel/vpartition.h"


// Holds what is known of one FAT volume: its layout, its used and free space, and tables of size
// limits per cluster size. Init reads the layout from the volume, or has PlanLayout compute one
// when there is no engine record. Tables fills the limit cache on demand, from the volume or by
// RuleTables, and GetLimits hands it on as a limits object. UpdateForSize then applies a chosen
// size, cluster size or FAT kind to the view and shifts the cached minimums to match. All sizes
// are in 512-byte sectors unless named as bytes.
VFatFileSystem::VFatFileSystem(VPartition* owner, char letter, u8 fsCode) : VFileSystem(owner, letter, fsCode) {}

VFatFileSystem::~VFatFileSystem() { delete cache; }

KXRESULT VFatFileSystem::Init(partition_info_tag* record) {
    if (KXRESULT r = VFileSystem::Init(record)) return r;
    if (!record) return PlanLayout(partition->Size());
    auto vol = std::unique_ptr<FAT_VOLUME>(new FAT_VOLUME(record));
    if (!vol) return VM_ERR_NO_MEMORY;
    KXRESULT r = vol->Init();
    if (r != KX_OK || !vol->vars) {
        checkFailed = 1;
        return r ? r : VM_ERR_FAT_LAYOUT;
    }
    const FAT_VARS& v = *vol->vars;
    fatKind = v.fatType;
    sectorsPerCluster = v.sectsPerClust;
    clusterBytes = u32{v.sectsPerClust} * 512;
    rootEntries = v.rootEntries;
    reservedSectors = v.reservedSects;
    fatCount = v.numFats;
    firstDataSector = v.FirstDataSect();
    u32 used = 0;
    // A failed count is not an error here: the field keeps its earlier value.
    if (vol->CountRootEntries(&used) == KX_OK) rootEntriesUsed = used;
    const u32 bps = v.bytesPerSect ? v.bytesPerSect : 512;
    // Root directory rounded up to whole sectors, plus all FAT copies, plus the reserved sectors.
    // With 512 root entries, two FATs of 200 and one reserved sector this is 32 + 400 + 1 = 433.
    systemArea = (u32{v.rootEntries} * 32 + bps - 1) / bps + u32{v.numFats} * v.sectsPerFat + v.reservedSects;
    return KX_OK;
}

KXRESULT VFatFileSystem::PlanLayout(u32 size) {
    const bool fat32 = code == FS_FAT32;
    const bool allow64 = VAllow64KClusters();
    u32 fatLimit, clusterLimit, spc, maxSpc;
    if (fat32) {
        rootEntries = 0;
        reservedSectors = 32;
        fatKind = 3;
        fatLimit = 0x4000, clusterLimit = 0x200000, spc = 8, maxSpc = 64;
    } else {
        rootEntries = 512;
        reservedSectors = 1;
        fatKind = size > 16408 ? 2 : 1;
        fatLimit = 255;
        clusterLimit = fatKind == 2 ? 65278 : 4085;
        // The starting cluster size, doubled below until the largest volume it can describe
        // reaches size. For a FAT16 of 1000000 sectors, 4 reaches 261623 and 8 reaches 522735, so
        // 16 is taken. If maxSpc is reached first, the check after CalculateFAT decides.
        spc = fatKind == 2 ? 4 : 8;
        maxSpc = allow64 ? 128 : 64;
    }
    while (spc < maxSpc && u64{reservedSectors} + 2ull * fatLimit + u64{clusterLimit} * spc < size) spc *= 2;
    fatCount = 2;
    const bool allowed = fat32 ? spc >= 8 && spc <= 64 : spc >= 4 && spc <= (allow64 ? 128u : 64u);
    if (!allowed) return VM_ERR_FAT_LAYOUT;
    FAT_PARMS layout{};
    CalculateFAT(reservedSectors, 512, size, spc, 0, 2, static_cast<u16>(rootEntries), fat32 ? 1 : 0, &layout);
    // The computed layout is checked again, as the loop only estimates. Without FAT32, a FAT of 15
    // sectors or fewer must describe 1 to 4085 clusters; a longer one may go up to 255 sectors and
    // 65278 clusters.
    bool ok = fat32 ? layout.sectsPerFat <= 0x4000 && layout.clusters <= 0x200000 && layout.clusters > 0
                    : layout.sectsPerFat < 256 && layout.clusters <= 65278 &&
                          (layout.sectsPerFat > 15 || (layout.clusters >= 1 && layout.clusters <= 4085));
    if (!ok) return VM_ERR_FAT_LAYOUT;
    sectorsPerCluster = spc;
    clusterBytes = spc * 512;
    freeSectors = std::min(layout.clusters * spc, size);
    // What the clusters do not cover, system area and tail alike, counts as used, so used and free
    // add up to size.
    usedSectors = size - freeSectors;
    rootEntries = layout.rootEntries;
    firstDataSector = layout.firstDataSect;
    systemArea = layout.firstDataSect;
    return KX_OK;
}

u8 VFatFileSystem::GetPartitionType() {
    if (code == FS_FAT && fatKind == 1) return partition->IsHidden() ? 0x11 : 0x01;
    // The engine keeps a small FAT16 volume at 0x04 whatever its size.
    if (code == FS_FAT && fatKind == 2 && partition->Size() <= 0xFFFF && VUnhiddenForm(partition->Type()) == 0x04)
        return partition->Type();
    return VFileSystem::GetPartitionType();
}

u8 VFatFileSystem::GetLayoutPartitionType() {
    // The engine's rule when it lays a volume out anew: by the FAT kind.
    const bool lowOrLogical = partition->End() <= partition->Drive()->below1024 || partition->Kind() == VPART_LOGICAL;
    u8 t = fatKind == 1 ? 0x01 : fatKind == 3 ? (lowOrLogical ? 0x0B : 0x0C)
           : partition->Size() <= 0xFFFF ? 0x04 : (lowOrLogical ? 0x06 : 0x0E);
    return partition->IsHidden() ? VHiddenForm(t) : t;
}

void VFatFileSystem::CopySizesFrom(VFileSystem* other) {
    VFileSystem::CopySizesFrom(other);
    auto* fat = dynamic_cast<VFatFileSystem*>(other);
    if (!fat) return;
    fatKind = fat->fatKind;
    if (fat->cache) {
        if (!cache) cache = new (std::nothrow) VFatTables;
        // Copies the contents, not the pointer, since each view deletes its own cache.
        if (cache) *cache = *fat->cache;
        cacheForAnalysis = fat->cacheForAnalysis;
    }
}

void VFatFileSystem::SetVolLabel(const char* text, u32 length, u32 labelType) {
    if (!text) return;
    char cut[12] = {};
    // The shortest of the given length, 11 and the text itself, so neither a missing terminator
    // nor a large length reads too far. The twelfth byte of cut stays zero.
    u32 n = std::min<u32>({length, 11u, static_cast<u32>(strnlen(text, 11))});
    for (u32 i = 0; i < n; ++i) cut[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    VFileSystem::SetVolLabel(cut, n, labelType);
}

int VFatFileSystem::CanResizeRootEntries() {
    // c is the number of 32-byte directory entries in one cluster. 4 KB clusters with 512 entries
    // give 128 + 512, which passes; 32 KB clusters give 1024 + 512, which fails. Testing r >= c
    // first keeps the unsigned subtraction from wrapping.
    const u32 c = clusterBytes / 32, r = rootEntries;
    return c + r <= 1024 || (r >= c && r - c >= 512);
}

int VFatFileSystem::CanConvertTo(u8 target) {
    const VPartition* p = partition;
    const u8 t = p->Type();
    // These conditions rule out every target, so they are tested before the switch.
    if (p->Drive()->IsReadOnly() || (p->pi && (p->pi->flags & PI_UNREADABLE)) || t == 0x12 || t == 0xDE) return 0;
    switch (target) {
    case FS_FAT: return code == FS_FAT32;
    case FS_NTFS:
        // NTFS asks for more than the other targets: a real drive letter, the minimum size, and
        // enough free sectors for the estimated NTFS structures.
        return code == FS_FAT && currentLetter >= 'A' && currentLetter <= 'Z' && p->Size() >= VM_NTFS_MIN &&
               freeSectors >= ntfsEstimateFormatSects(p->Size(), 1, fileCount);
    case FS_HPFS: return code == FS_FAT;
    case FS_FAT32: return code == FS_FAT && p->Size() >= VM_FAT32_MIN;
    default: return 0;
    }
}

// The tables are dropped, not corrected; the next call to Tables builds them anew.
void VFatFileSystem::PreferencesChanged() { DropCache(); }

void VFatFileSystem::DropCache() {
    delete cache;
    cache = nullptr;
}

void VFatFileSystem::RuleTables(VFatTables* t) const {
    const VDrive* d = partition->Drive();
    const u32 base = partition->GetCylinderRemainder();
    // A minimum that does not fit in 32 bits becomes 0, which UpdateForSize skips, while down caps
    // a maximum at the largest 32-bit value. Both align relative to the partition's cylinder
    // remainder.
    auto up = [&](u64 v) { return v > 0xFFFFFFFFull ? 0u : d->AlignSpan(base, static_cast<u32>(v), VALIGN_UP); };
    auto down = [&](u64 v) { return d->AlignSpan(base, static_cast<u32>(std::min<u64>(v, 0xFFFFFFFFull)), VALIGN_DOWN); };
    const u32 dataUsed = usedSectors > systemArea ? usedSectors - systemArea : 0;
    for (u32 i = 0; i < 8; ++i) {
        // The table index is the base-2 logarithm of the sectors per cluster, so 0 to 7 stand for
        // 1 to 128 sectors, and the FAT32 rows 3 to 6 for 8 to 64.
        const u64 spc = u64{1} << i;
        t->fat16Min[i] = up(spc + 35);
        t->fat16Max[i] = down(spc * 65278 + 543);
        if (i >= 3 && i <= 6) {
            t->fat32Min[i] = up(spc * 65537 + 1060);
            t->fat32Max[i] = down(spc * (u64{1} << 21) + 0x8020);
        }
        // Rounded up, as a partly filled cluster is taken whole: 1001 data sectors need 126
        // clusters of 8.
        t->fifth[i] = static_cast<u32>((dataUsed + spc - 1) / spc);
        t->used[i] = u64{dataUsed} * 512;
    }
}

// The tables stay owned by this view, and the pointer is dead after DropCache. Null means that
// memory ran out.
const VFatTables* VFatFileSystem::Tables(int clusterAnalysis) {
    // Tables built without cluster analysis do not satisfy a request for it and are rebuilt; the
    // other way round, analysed tables serve a plain request.
    if (clusterAnalysis && cache && !cacheForAnalysis) DropCache();
    if (cache) return cache;
    cache = new (std::nothrow) VFatTables;
    if (!cache) return nullptr;
    cacheForAnalysis = clusterAnalysis;
    KXRESULT r = KX_OK;
    if (partition->pi) {
        auto vol = std::unique_ptr<FAT_VOLUME>(new FAT_VOLUME(partition->pi));
        auto limits = std::unique_ptr<FAT_LIMITS>(new FAT_LIMITS);
        if (!vol || !limits) r = VM_ERR_NO_MEMORY;
        if (r == KX_OK) r = vol->Init();
        if (r == KX_OK) r = vol->GetGeometryLimits(limits.get(), clusterAnalysis);
        if (r == KX_OK) {
            std::copy_n(limits->fat16Minimum, 8, cache->fat16Min);
            std::copy_n(limits->fat16Maximum, 8, cache->fat16Max);
            std::copy_n(limits->fat32Minimum, 8, cache->fat32Min);
            std::copy_n(limits->fat32Maximum, 8, cache->fat32Max);
            std::copy_n(limits->clustersInUse, 8, cache->fifth);
            std::copy_n(limits->wastedBytes, 8, cache->wasted);
            std::copy_n(limits->usedBytes, 8, cache->used);
            return cache;
        }
        // A volume that cannot be read is reported, except after a cancel, and the limits then
        // come from the rules below, so the caller still gets tables.
        if (ui && r != VM_ERR_CANCELLED) ui->DisplayError(static_cast<int>(r), 96, 0, 0, 0);
    }
    RuleTables(cache);
    return cache;
}

VLimits* VFatFileSystem::GetLimits(int clusterAnalysis, int mode) {
    // Mode 0 lets the partition decide: free space is treated as a new volume, anything else as a
    // change.
    if (mode == 0) mode = partition->IsFree() ? VLIM_NEW : VLIM_CHANGE;
    const VFatTables* t = Tables(clusterAnalysis);
    if (!t) return nullptr;
    auto* limits = new (std::nothrow) VFatLimits(partition, static_cast<u32>(mode));
    if (!limits) return nullptr;
    limits->Load(*t, clusterBytes, sectorsPerCluster, 512, rootEntriesUsed, rootEntries, firstDataSector,
                 reservedSectors);
    // A new object on each call and not kept here, so it is the caller's to release.
    return limits;
}

// The old size is passed in to detect a call that changes nothing. Base may be a limits object of
// another class; cluster size and root entries then come from the view's current values or
// defaults.
KXRESULT VFatFileSystem::UpdateForSize(VLimits* base, u32 oldSize) {
    auto* limits = dynamic_cast<VFatLimits*>(base);
    // A new cluster size or root directory changes the layout at the same size.
    const bool sameLayout = !limits || ((!limits->clusterBytes || limits->clusterBytes == clusterBytes) &&
                                        limits->GetRootEntries() == rootEntries);
    if (base->size == oldSize && base->fsCode == code && sameLayout) return KX_OK;
    if (base->fsCode != code && !((base->fsCode == FS_FAT || base->fsCode == FS_FAT32))) return VM_ERR_UNKNOWN_FS;
    const bool fat32 = base->fsCode == FS_FAT32;
    u32 spc = limits && limits->clusterBytes ? limits->clusterBytes / 512 : sectorsPerCluster;
    if (spc == 0) spc = fat32 ? 8 : 4;
    u32 roots = limits ? limits->GetRootEntries() : (fat32 ? 0 : rootEntries);
    if (!fat32 && roots == 0) roots = 512;
    const u32 newSize = base->size;
    FAT_PARMS layout{};
    CalculateFAT(fat32 ? 32 : std::max<u32>(reservedSectors, 1), 512, newSize, spc, 0, 2, static_cast<u16>(roots),
                 fat32 ? 1 : 0, &layout);
    // Refused before any field is written, so the view is left as it was. Going from FAT32 to FAT,
    // the fixed root directory must hold the entries already in use.
    if (code == FS_FAT32 && !fat32 && layout.rootEntries < rootEntriesUsed) return VM_ERR_ROOT_TOO_FULL;
    const bool codeChanged = base->fsCode != code;
    // Fetched before the fields below change, because RuleTables works from the old usedSectors
    // and systemArea.
    const VFatTables* t = Tables(0);
    code = base->fsCode;
    // 4085 clusters still make kind 1, 4086 make kind 2.
    fatKind = fat32 ? 3 : (layout.clusters > 4085 ? 2 : 1);
    if (fat32) reservedSectors = 32;
    else if (codeChanged) reservedSectors = 1;
    sectorsPerCluster = layout.sectsPerClust ? layout.sectsPerClust : spc;
    firstDataSector = layout.firstDataSect;
    clusterBytes = sectorsPerCluster * 512;
    // Capped at 7, the last row of the tables. With 8 sectors per cluster the row is 3; 1000
    // clusters in use there and data starting at 500 make 8500 sectors taken.
    const u32 index = std::min<u32>(FloorLog2(sectorsPerCluster), 7);
    const u64 inUse = t ? u64{t->fifth[index]} * sectorsPerCluster : 0;
    const u64 taken = inUse + firstDataSector;
    // Compared before subtracting, so a volume with no room left shows 0 free and not a wrapped
    // number.
    freeSectors = taken >= newSize ? 0 : static_cast<u32>(newSize - taken);
    usedSectors = newSize - freeSectors;
    rootEntries = layout.rootEntries;
    const u32 newArea = layout.firstDataSect;
    // A larger system area raises each minimum by the difference and a smaller one lowers it,
    // stopping at 0: going from 433 to 465 adds 32. After a change of file system code the
    // minimums are left alone.
    if (!codeChanged && cache) {
        u32* mins = fatKind == 3 ? cache->fat32Min : cache->fat16Min;
        for (u32 i = 0; i < 8; ++i) {
            if (!mins[i]) continue;
            if (newArea >= systemArea) mins[i] += newArea - systemArea;
            else mins[i] -= std::min(mins[i], systemArea - newArea);
        }
    }
    // Set last, since the loop above needs the old value for the difference.
    systemArea = newArea;
    return KX_OK;
}
