// The table of every directory cluster with the start clusters and sizes of
// the entries each holds, and the levels of a directory walk.
#include <cstring>

#include "core/kxmem.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

namespace {

constexpr u32 TABLE_GROWTH = 2048;

// Replaces the array with a larger one whose new tail is zero. On failure the old array stays
// valid and in place. Elements are copied as raw bytes, so pointers inside them simply move to the
// new array.
template <class T>
int Grow(T** array, u32 oldCount, u32 newCount) {
    T* bigger = nullptr;
    // Computed in 64 bits: 0x40000000 elements of 4 bytes would wrap to 0 in 32.
    if (u64{newCount} * sizeof(T) > 0xFFFFFFFFu) return KX_ERR_NO_MEMORY;
    if (kxGetMemory(static_cast<u32>(newCount * sizeof(T)), &bigger) != KX_OK) return KX_ERR_NO_MEMORY;
    std::memset(bigger, 0, newCount * sizeof(T));
    if (*array) {
        std::memcpy(bigger, *array, oldCount * sizeof(T));
        kxFreeMemory(array);
    }
    *array = bigger;
    return KX_OK;
}

}  // namespace

FAT_FILE::FAT_FILE(FAT_VOLUME* v) : volume(v) { std::memset(&entry, 0, sizeof entry); }

// The volume works out the start cluster because only it knows whether the high word counts.
// Reading begins at byte 0.
void FAT_FILE::Init(const FAT_DIRENTRY* e, u32 dir, u32 eClust, u32 eSect, u32 eIdx) {
    entry = *e;
    dirClust = dir;
    entryClust = eClust;
    entrySect = eSect;
    entryIdx = eIdx;
    curClust = volume ? volume->GetStartClust(e) : 0;
    clustIdx = 0;
    pos = 0;
}

FAT_DIR_MARKER::~FAT_DIR_MARKER() { kxFreeMemory(&sector); }

int FAT_DIR_MARKER::Init(u32 bytesPerSector) {
    kxFreeMemory(&sector);
    return kxGetMemory(bytesPerSector, &sector) == KX_OK ? KX_OK : KX_ERR_NO_MEMORY;
}

// Deletes the marker it is called on; the caller goes on with the returned parent only.
FAT_DIR_MARKER* FAT_DIR_MARKER::Pop() {
    FAT_DIR_MARKER* below = parent;
    delete this;
    return below;
}

int FAT_DIR_TABLE::Init(FAT_VOLUME* v) {
    UnInit();
    volume = v;
    // Cluster numbers begin at 2: 100 clusters run from 2 to 101 and need 102 bits. Without a
    // volume there is no bitmap and lookups rely on the list.
    u32 bits = v && v->vars ? v->vars->clusters + 2 : 0;
    return bits && present_.Init(bits, 0) != KX_OK ? KX_ERR_NO_MEMORY : KX_OK;
}

void FAT_DIR_TABLE::UnInit() {
    // The inner arrays go first, as their pointers live in entries.
    for (u32 i = 0; i < count; ++i) {
        kxFreeMemory(&entries[i].startClusts);
        kxFreeMemory(&entries[i].sizes);
    }
    kxFreeMemory(&entries);
    capacity = count = 0;
    present_.UnInit();
}

// The pointer returned is good only until AddDirClust grows the table, which moves the entries.
FAT_DIR_TABLE_ENTRY* FAT_DIR_TABLE::FindMutable(u32 cluster) {
    // Sectors of one cluster come one after another: the last entry first.
    if (count && entries[count - 1].dirClust == cluster) return &entries[count - 1];
    // A clear bit proves the cluster is not listed and saves the search. Cluster 0 and numbers
    // outside the bitmap always take the search.
    if (cluster != 0 && cluster < present_.GetSize() && present_.IsClear(cluster)) return nullptr;
    for (u32 i = 0; i < count; ++i)
        if (entries[i].dirClust == cluster) return &entries[i];
    return nullptr;
}

const FAT_DIR_TABLE_ENTRY* FAT_DIR_TABLE::Find(u32 cluster) const {
    return const_cast<FAT_DIR_TABLE*>(this)->FindMutable(cluster);
}

// Adding a cluster twice is harmless, which lets AddDirContents call this for every sector.
int FAT_DIR_TABLE::AddDirClust(u32 cluster) {
    if (FindMutable(cluster)) return KX_OK;
    if (count == capacity) {
        if (Grow(&entries, capacity, capacity + TABLE_GROWTH) != KX_OK) return KX_ERR_NO_MEMORY;
        capacity += TABLE_GROWTH;
    }
    entries[count++] = FAT_DIR_TABLE_ENTRY{cluster, 0, 0, nullptr, nullptr};
    present_.Set(cluster);
    return KX_OK;
}

// May be called once per sector of a cluster; the starts add up in one entry. An end mark stops
// only the sector at hand.
int FAT_DIR_TABLE::AddDirContents(u32 cluster, const u8* sector, u32 bytes) {
    if (int r = AddDirClust(cluster)) return r;
    FAT_DIR_TABLE_ENTRY* t = FindMutable(cluster);
    // A start is listed once. Most are new: a filter of the listed starts'
    // hashes says so at once, and only a hit searches the list, which would
    // otherwise be searched whole for every entry of a cluster.
    u64 listed[16] = {};
    // The top 10 bits of the product pick one of the filter's 16 * 64 = 1024 bits. Cluster 2 gives
    // 241, which is bit 49 of word 3.
    auto slot = [](u32 c) { return (c * 0x9E3779B1u) >> 22; };
    auto mark = [&](u32 c) { listed[slot(c) / 64] |= u64{1} << (slot(c) % 64); };
    // The filter lives for one call, so starts listed by earlier sectors are put back first.
    for (u32 k = 0; k < t->count; ++k) mark(t->startClusts[k]);
    for (u32 i = 0; i < bytes / FAT_DIRENTRY_SIZE; ++i) {
        const FAT_DIRENTRY* e = FatEntryAt(sector, i);
        if (e->IsEnd()) break;
        if (e->IsDeleted() || e->IsLfn()) continue;
        u32 start = volume ? volume->GetStartClust(e) : e->GetLow();
        if (start == 0) continue;
        bool known = false;
        // Two starts can share a bit, so a set bit only means "perhaps" and the list decides.
        if (listed[slot(start) / 64] >> (slot(start) % 64) & 1u)
            for (u32 k = 0; k < t->count && !known; ++k) known = t->startClusts[k] == start;
        if (known) continue;
        mark(start);
        if (t->count == t->capacity) {
            u32 more = t->capacity ? t->capacity * 2 : 16;
            if (Grow(&t->startClusts, t->capacity, more) != KX_OK || Grow(&t->sizes, t->capacity, more) != KX_OK)
                return KX_ERR_NO_MEMORY;
            // Raised only after both arrays have grown, so it never exceeds the room in either.
            t->capacity = more;
        }
        t->startClusts[t->count] = start;
        // A repeated start keeps its first size: 9 with 100 bytes, then 9 with 200, leaves 100.
        t->sizes[t->count] = e->GetSize();
        ++t->count;
    }
    return KX_OK;
}
