// The 16-cluster write-through cache every cluster read and write goes through.
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_volume.h"

namespace {

// Keeps clusters in a table of slots, each tied to one cluster-sized piece of a shared buffer.
// LoadCluster finds or fills a slot and returns a pointer into that buffer, good until a later
// load reuses the slot. StoreCluster then writes the slot's bytes to disk at once, so giving up a
// slot needs no write.
constexpr u16 kSlotValid = 0x01;
constexpr u16 kMaxAge = 65530;

}  // namespace

// With read at 0 the buffer keeps whatever the slot held before, so the caller must fill the whole
// cluster before storing it.
int NTFS_VOLUME::LoadCluster(u64 lcn, u8** buffer, int read, u32* slot) {
    if (!(state & NV_INIT) || !cache) return NTFS_NOT_INIT;
    // A cluster is refused only when it lies past both limits; Init may set clusterLimit above
    // totalClusters.
    if (lcn >= totalClusters && lcn >= clusterLimit) return NTFS_CLUSTER_BEYOND_END;
    u32 key = static_cast<u32>(lcn);
    for (u32 i = 0; i < NTFS_CACHE_SLOTS; ++i)
        if ((slots[i].flags & kSlotValid) && slots[i].lcn == key) {
            slots[i].age = 0;
            *buffer = cache + std::size_t{i} * bytesPerCluster;
            if (slot) *slot = i;
            return KX_OK;
        }
    u32 victim = NTFS_CACHE_SLOTS;
    for (u32 i = 0; i < NTFS_CACHE_SLOTS; ++i) {
        if (!(slots[i].flags & kSlotValid)) {
            if (victim == NTFS_CACHE_SLOTS) victim = i;
            continue;
        }
        if (slots[i].age < kMaxAge) ++slots[i].age;
    }
    if (victim == NTFS_CACHE_SLOTS) {
        victim = 0;
        for (u32 i = 1; i < NTFS_CACHE_SLOTS; ++i)
            if (slots[i].age > slots[victim].age) victim = i;
    }
    u8* buf = cache + std::size_t{victim} * bytesPerCluster;
    // The slot is invalid while it is refilled, so a failed read cannot leave the old cluster
    // number on overwritten bytes.
    slots[victim].flags = 0;
    if (read) {
        int r = static_cast<int>(kxLogRead(handle, key * sectorsPerCluster, buf, sectorsPerCluster));
        if (r) {
            dprintf("NTFS_VOLUME::LoadCluster: kxLogRead error %d\n", r);
            return r;
        }
    }
    slots[victim] = {kSlotValid, 0, key};
    *buffer = buf;
    if (slot) *slot = victim;
    return KX_OK;
}

int NTFS_VOLUME::StoreCluster(u32 slot) {
    if (!(state & NV_INIT) || !cache || slot >= NTFS_CACHE_SLOTS) return NTFS_NOT_INIT;
    const u8* buf = cache + std::size_t{slot} * bytesPerCluster;
    int r = static_cast<int>(kxLogWrite(handle, slots[slot].lcn * sectorsPerCluster, buf, sectorsPerCluster));
    if (slots[slot].age < kMaxAge) ++slots[slot].age;
    NoteClustersWritten(slots[slot].lcn, 1, r ? nullptr : buf);
    if (r) {
        // What the slot holds never reached the disk.
        slots[slot].flags = 0;
        dprintf("NTFS_VOLUME::StoreCluster: kxLogWrite error %d\n", r);
    }
    return r;
}

// Writes past the cache would leave a stale copy that a later partial
// write merges back over the new clusters.
void NTFS_VOLUME::InvalidateClusters(u64 lcn, u64 count) {
    // The range test below subtracts instead of adding, so lcn + count cannot overflow.
    NoteClustersWritten(lcn, count, nullptr);
    for (CacheSlot& s : slots)
        if ((s.flags & kSlotValid) && s.lcn >= lcn && s.lcn - lcn < count) s.flags = 0;
}
