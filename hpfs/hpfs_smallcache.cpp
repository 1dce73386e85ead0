// The small cache: one-sector buffers in blocks of seven, kept in one list
// by recent use (head = most recent). A request of more sectors than the
// cache may serve at once is served as its first part, then its last part.
#include "hpfs/hpfs_smallcache.h"

#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxle.h"
#include "core/kxmem.h"
#include "hpfs/hpfs_disk.h"

namespace {

// Reads and writes pass through Split into parts no larger than the cache can hold, and SetupIO
// gives each part its buffers, evicting from the tail. Writes stay in memory until their buffer is
// evicted or the cache is flushed or killed. All state sits in the single gCache, so
// SmallCacheInit must succeed before any read or write, and a new init first kills the old cache.
constexpr u32 NO_SECTOR = 0xFFFFFFFFu;
constexpr u8 BUF_VALID = 0x01;
constexpr u8 BUF_DIRTY = 0x02;

// A dirty buffer is also valid. One with a sector number but no valid flag has been assigned and
// still lacks its data.
struct Buf {
    u32 sector;
    u8* data;
    Buf* next;
    Buf* prev;
    u8 flags;
};

// The cache owns two allocations, and each Buf points into the second. A count of zero means
// inactive.
struct Cache {
    u32 handle = 0;
    Buf* bufs = nullptr;
    u8* data = nullptr;
    u32 count = 0;
    Buf* head = nullptr;
    Buf* tail = nullptr;
} gCache;

// A missing neighbour means b is at that end, so head or tail itself is changed.
void Unlink(Buf* b) {
    (b->prev ? b->prev->next : gCache.head) = b->next;
    (b->next ? b->next->prev : gCache.tail) = b->prev;
    b->next = b->prev = nullptr;
}

void PushHead(Buf* b) {
    b->prev = nullptr;
    b->next = gCache.head;
    if (gCache.head) gCache.head->prev = b;
    gCache.head = b;
    if (!gCache.tail) gCache.tail = b;
}

KXRESULT Flush(Buf* b) {
    if (!(b->flags & BUF_DIRTY)) return KX_OK;
    if (KXRESULT r = kxLogWrite(gCache.handle, b->sector, b->data, 1)) return r;
    // Cleared only after the write succeeds, so a failed flush can be tried again.
    b->flags &= static_cast<u8>(~BUF_DIRTY);
    return KX_OK;
}

Buf* Find(u32 sector) {
    for (u32 i = 0; i < gCache.count; ++i)
        if (gCache.bufs[i].sector == sector && (gCache.bufs[i].flags & BUF_VALID)) return &gCache.bufs[i];
    // Finds a buffer whose read failed after it was assigned; reusing it keeps a sector from
    // getting two buffers.
    for (u32 i = 0; i < gCache.count; ++i)
        if (gCache.bufs[i].sector == sector) return &gCache.bufs[i];
    return nullptr;
}

u32 Limit() { return gCache.count < SMALL_CACHE_REQUEST_MAX ? gCache.count : SMALL_CACHE_REQUEST_MAX; }

// The buffers of [first, first + count) in `out`, each either holding its
// sector or freshly given it without data; all moved to the head in order.
KXRESULT SetupIO(u32 first, u32 count, Buf** out) {
    for (u32 i = 0; i < count; ++i) out[i] = Find(first + i);
    for (u32 i = 0; i < count; ++i) {
        if (out[i]) continue;
        Buf* victim = gCache.tail;
        // Buffers of this request are passed over, or one already in out would be given away.
        // NO_SECTOR is excluded so that unused buffers stay eligible.
        auto inRequest = [&](const Buf* b) { return b->sector != NO_SECTOR && b->sector >= first && b->sector < first + count; };
        while (victim && inRequest(victim)) victim = victim->prev;
        if (!victim) return KX_ERR_BAD_ARGUMENT;
        // Must come before the renumbering, because Flush writes to the victim's current sector.
        if (KXRESULT r = Flush(victim)) return r;
        victim->sector = first + i;
        victim->flags = 0;
        out[i] = victim;
    }
    for (u32 i = 0; i < count; ++i) {
        Unlink(out[i]);
        PushHead(out[i]);
    }
    return KX_OK;
}

KXRESULT ReadPart(u32 sector, u8* buffer, u32 count) {
    Buf* bufs[SMALL_CACHE_REQUEST_MAX];
    if (KXRESULT r = SetupIO(sector, count, bufs)) return r;
    for (u32 i = 0; i < count;) {
        // A valid buffer may be newer than the disk, so it is copied rather than read again.
        if (bufs[i]->flags & BUF_VALID) {
            std::memcpy(buffer + u64{i} * SECTOR_SIZE, bufs[i]->data, SECTOR_SIZE);
            ++i;
            continue;
        }
        // Neighbouring misses share one read: if only the first and last of five sectors are
        // valid, the middle three are read together.
        u32 run = 1;
        while (i + run < count && !(bufs[i + run]->flags & BUF_VALID)) ++run;
        if (KXRESULT r = kxLogRead(gCache.handle, sector + i, buffer + u64{i} * SECTOR_SIZE, run)) return r;
        for (u32 k = i; k < i + run; ++k) {
            std::memcpy(bufs[k]->data, buffer + u64{k} * SECTOR_SIZE, SECTOR_SIZE);
            bufs[k]->flags = BUF_VALID;
        }
        i += run;
    }
    return KX_OK;
}

// Whole sectors are replaced, so nothing needs reading first.
KXRESULT WritePart(u32 sector, const u8* buffer, u32 count) {
    Buf* bufs[SMALL_CACHE_REQUEST_MAX];
    if (KXRESULT r = SetupIO(sector, count, bufs)) return r;
    for (u32 i = 0; i < count; ++i) {
        std::memcpy(bufs[i]->data, buffer + u64{i} * SECTOR_SIZE, SECTOR_SIZE);
        bufs[i]->flags = BUF_VALID | BUF_DIRTY;
    }
    return KX_OK;
}

template <class Part, class Ptr>
KXRESULT Split(u32 sector, Ptr buffer, u32 count, Part part) {
    const u32 limit = Limit();
    // A limit of zero would make the recursion below endless.
    if (!limit) return KX_ERR_BAD_ARGUMENT;
    if (count > limit) {
        // With a limit of 7, 17 sectors are served in rising order as 3, 7 and 7.
        const u32 head = count - limit;
        if (KXRESULT r = Split(sector, buffer, head, part)) return r;
        return part(sector + head, buffer + u64{head} * SECTOR_SIZE, limit);
    }
    return part(sector, buffer, count);
}

// Dirty data is discarded, so callers that need it must flush first.
void Release() {
    if (gCache.bufs) kxFreeMemory(&gCache.bufs);
    if (gCache.data) kxFreeMemory(&gCache.data);
    gCache = Cache{};
}

}  // namespace

bool SmallCacheActive() { return gCache.count != 0; }
u32 SmallCacheBuffers() { return gCache.count; }

KXRESULT SmallCacheInit(u32 handle, u32 buffers) {
    if (KXRESULT r = SmallCacheKill()) return r;
    // Rounds up to whole blocks: with blocks of seven, 8 buffers become 14.
    const u32 blocks = (buffers + SMALL_CACHE_BLOCK_BUFFERS - 1) / SMALL_CACHE_BLOCK_BUFFERS;
    const u32 n = blocks * SMALL_CACHE_BLOCK_BUFFERS;
    if (n == 0) return KX_ERR_BAD_ARGUMENT;
    if (kxGetMemory(n * sizeof(Buf), &gCache.bufs) != KX_OK || kxGetMemory(n * SECTOR_SIZE, &gCache.data) != KX_OK) {
        // Also frees the first allocation when only the second one failed.
        Release();
        return KX_ERR_NO_MEMORY;
    }
    gCache.handle = handle;
    gCache.count = n;
    for (u32 i = 0; i < n; ++i) {
        Buf* b = &gCache.bufs[i];
        *b = Buf{NO_SECTOR, gCache.data + u64{i} * SECTOR_SIZE, nullptr, nullptr, 0};
        PushHead(b);
    }
    return KX_OK;
}

KXRESULT globalSmallCacheInit(u32 handle) { return SmallCacheInit(handle, SMALL_CACHE_REQUEST_MAX); }

KXRESULT SmallCacheRead(u32 sector, void* buffer, u32 count) {
    if (!gCache.count) return KX_ERR_BAD_ARGUMENT;
    return Split(sector, static_cast<u8*>(buffer), count, ReadPart);
}

KXRESULT SmallCacheWrite(u32 sector, const void* buffer, u32 count) {
    const u8* data = static_cast<const u8*>(buffer);
    // A mismatch is only reported; the write still goes ahead.
    if (count >= DIRBLK_SECTORS && Get32(data, DB_SIG) == DIRBLK_SIGNATURE && Get32(data, DB_SELF) != sector)
        dprintf("Sector %ld is corrupt!\n", static_cast<long>(sector));
    if (!gCache.count) return KX_ERR_BAD_ARGUMENT;
    return Split(sector, data, count, WritePart);
}

// Stops at the first failure, leaving that buffer and any later dirty ones still dirty.
KXRESULT SmallCacheFlushAll() {
    for (Buf* b = gCache.head; b; b = b->next)
        if (KXRESULT r = Flush(b)) return r;
    return KX_OK;
}

KXRESULT SmallCacheKill() {
    if (!gCache.count) {
        Release();
        return KX_OK;
    }
    KXRESULT r = SmallCacheFlushAll();
    // After a failed flush the cache stays alive with its unwritten data, and SmallCacheInit fails
    // as well.
    if (r == KX_OK) Release();
    return r;
}

// Unlike SmallCacheKill, this loses writes that were not flushed.
void SmallCacheDrop() { Release(); }
