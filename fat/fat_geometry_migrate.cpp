// The switch to a new layout once the data lies where the new cluster grid
// wants it: a new FAT built from the old chains by sector position, every
// directory entry translated, the root moved or converted, the boot sector.
#include <algorithm>
#include <cstring>
#include <memory>

#include "core/badsect.h"
#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "core/progress.h"
#include "fat/fat_blocks.h"
#include "fat/fat_bootcode.h"
#include "fat/fat_dir.h"
#include "fat/fat_move.h"
#include "fat_geometry_internal.h"

namespace {

// How many old clusters make one new one (f), or new ones one old one (s).
struct FACTORS {
    u32 s = 0, f = 0;
    FACTORS(const FAT_VARS* o, const FAT_VARS* n) {
        if (n->sectsPerClust > o->sectsPerClust) f = n->sectsPerClust / o->sectsPerClust;
        if (n->sectsPerClust < o->sectsPerClust) s = o->sectsPerClust / n->sectsPerClust;
    }
};

}  // namespace

u32 FAT_VOLUME::XlatClust(FAT_VARS* nv, u32 c) {
    if (c < 2 || c >= 0xFFFFFFF8u) return c;
    if (!vars || !nv || !vars->IsDataClust(c)) return 0;
    const u32 n = nv->SectToClust(vars->ClustToSect(c));
    return nv->IsDataClust(n) ? n : 0;
}

namespace {

// Links `count` consecutive new clusters after g; g ends on the last.
int LinkRun(FAT_VARS* nv, u32* g, u32 count) {
    for (u32 k = 0; k < count; ++k) {
        if (!nv->IsDataClust(*g + 1)) return FAT_ERR_BAD_CLUSTER;
        nv->fat->SetNextCluster(*g, *g + 1, 0);
        ++*g;
    }
    return KX_OK;
}

}  // namespace

// The new chain of a file from its old start s. Bounded by the old cluster
// count, so a damaged chain cannot keep it going.
static int BuildFileChain(FAT_VOLUME* v, FAT_VARS* nv, u32 s, u32 size) {
    FAT_VARS* ov = v->vars;
    const FACTORS k(ov, nv);
    u32 g = v->XlatClust(nv, s);
    if (!nv->IsDataClust(g)) return FAT_ERR_BAD_CLUSTER;
    u32 left = ov->clusters;
    for (u32 next = v->NextChainClust(s); next != 0; next = v->NextChainClust(s)) {
        if (left-- == 0) return FAT_ERR_BAD_CLUSTER;
        if (k.s)
            if (int r = LinkRun(nv, &g, k.s - 1)) return r;
        for (u32 i = 1; i < k.f && next != 0; ++i) {
            s = next;
            next = v->NextChainClust(s);
        }
        if (next == 0) break;
        s = next;
        const u32 n = v->XlatClust(nv, s);
        if (!nv->IsDataClust(n)) return FAT_ERR_BAD_CLUSTER;
        nv->fat->SetNextCluster(g, n, 0);
        g = n;
    }
    if (k.s) {
        const u32 oldBytes = u32{ov->sectsPerClust} * ov->bytesPerSect, newBytes = u32{nv->sectsPerClust} * nv->bytesPerSect;
        u32 tail = size % oldBytes;
        if (tail == 0) tail = oldBytes;
        if (int r = LinkRun(nv, &g, (tail + newBytes - 1) / newBytes - 1)) return r;
    }
    nv->fat->SetNextCluster(g, FAT_EOC, 0);
    return KX_OK;
}

// The new chain of a directory from its first old cluster f; `lastSects`
// is how many sectors of its last old cluster hold entries.
static int BuildDirChain(FAT_VOLUME* v, FAT_VARS* nv, u32 f, u32 lastSects) {
    FAT_VARS* ov = v->vars;
    const FACTORS k(ov, nv);
    u32 g = v->XlatClust(nv, f);
    if (!nv->IsDataClust(g)) return FAT_ERR_BAD_CLUSTER;
    u32 left = ov->clusters;
    for (u32 next = v->NextChainClust(f); next != 0; next = v->NextChainClust(f)) {
        if (left-- == 0) return FAT_ERR_BAD_CLUSTER;
        if (k.s)
            if (int r = LinkRun(nv, &g, k.s - 1)) return r;
        for (u32 i = 1; i < k.f && next != 0; ++i) {
            if (next != f + 1) return FAT_ERR_NOT_ALIGNED;
            f = next;
            next = v->NextChainClust(f);
        }
        if (next == 0) break;
        f = next;
        const u32 n = v->XlatClust(nv, f);
        if (!nv->IsDataClust(n)) return FAT_ERR_BAD_CLUSTER;
        nv->fat->SetNextCluster(g, n, 0);
        g = n;
    }
    if (k.f) {
        // The enlarged last cluster holds no stale entries behind the old end.
        const u32 from = ov->ClustToSect(f) + ov->sectsPerClust, to = nv->ClustToSect(g) + nv->sectsPerClust;
        std::vector<u8> zeros(v->BytesPerSector(), 0);
        for (u32 s = from; s < to; ++s)
            if (int r = v->WriteSects(s, 1, zeros.data())) return r;
    }
    if (k.s) {
        const u32 i = lastSects ? lastSects : ov->sectsPerClust;
        if (int r = LinkRun(nv, &g, (i + nv->sectsPerClust - 1) / nv->sectsPerClust - 1)) return r;
    }
    nv->fat->SetNextCluster(g, FAT_EOC, 0);
    return KX_OK;
}

int FAT_VOLUME::MigrateDir(FAT_VARS* nv, FAT_DIR_TABLE_ENTRY* entry, u8* buf) {
    if (!nv || !entry || !buf || !vars) return KX_ERR_BAD_ARGUMENT;
    const u32 c = entry->dirClust;
    if (c != 0 && !vars->IsDataClust(c)) return FAT_ERR_BAD_CLUSTER;
    const u32 first = c == 0 ? vars->FirstRootSect() : vars->ClustToSect(c);
    const u32 count = c == 0 ? vars->GetRootSects() : vars->sectsPerClust;
    for (u32 i = 0; i < entry->count; ++i) entry->startClusts[i] = XlatClust(nv, entry->startClusts[i]);

    const bool bothHalves = vars->fatType == FAT_TYPE_32 || nv->fatType == FAT_TYPE_32;
    const u32 per = BytesPerSector() / FAT_DIRENTRY_SIZE;
    // One read brings the cluster or the fixed root in; only when that fails
    // is it read sector by sector, so that a bad sector past the end mark
    // stops nothing.
    const bool whole = ReadSects(first, count, buf) == KX_OK;
    bool end = false;
    u32 visited = 0;
    for (u32 i = 0; i < count && !end; ++i) {
        u8* sector = buf + u64{i} * BytesPerSector();
        if (!whole)
            if (int r = ReadSects(first + i, 1, sector)) return r;
        ++visited;
        for (u32 k = 0; k < per; ++k) {
            FAT_DIRENTRY* e = FatEntryAt(sector, k);
            if (e->IsEnd()) {
                end = true;
                break;
            }
            // Labels and long names hold text where the cluster would be.
            if (!e->InUse() || (e->attr & FAT_ATTR_LABEL)) continue;
            const u32 s = GetStartClust(e);
            // An entry that starts nowhere translates to 0; on FAT12/16 its
            // high word may be an EA handle, which FAT32 would read as a cluster.
            if (s == 0 && bothHalves) e->SetHigh(0);
            if (!vars->IsDataClust(s)) continue;
            // ".." of a directory in a FAT32 root that becomes a fixed one.
            if (s == vars->rootClust && nv->fatType != FAT_TYPE_32 && e->IsDot()) {
                e->SetLow(0);
                e->SetHigh(0);
                continue;
            }
            if (IsFile(e))
                if (int r = BuildFileChain(this, nv, s, e->GetSize())) return r;
            const u32 n = XlatClust(nv, s);
            if (n == 0) return FAT_ERR_BAD_CLUSTER;
            e->SetLow(static_cast<u16>(n));
            if (bothHalves) e->SetHigh(static_cast<u16>(n >> 16));
        }
        if (int r = WriteSects(first + i, 1, sector)) return r;
    }
    if (c != 0) {
        const bool last = NextChainClust(c) == 0;
        if (end || last) {
            u32 f = c;
            for (u32 left = vars->clusters; left > 0; --left) {
                const u32 p = vars->GetPrevClust(f);
                if (!vars->IsDataClust(p)) break;
                f = p;
            }
            if (int r = BuildDirChain(this, nv, f, last ? visited : 0)) return r;
        }
    }
    entry->dirClust = XlatClust(nv, c);
    return KX_OK;
}

namespace {

// Bad clusters of the old FAT, in the new one.
int CarryBadClusters(FAT_VOLUME* v, FAT_VARS* nv) {
    FAT_VARS* ov = v->vars;
    const FACTORS k(ov, nv);
    const u32 last = ov->GetLastClust();
    for (u32 b = ov->fat->GetNextBadCluster(2); b != 0xFFFFFFFFu && b <= last; b = ov->fat->GetNextBadCluster(b + 1)) {
        const u32 n = v->XlatClust(nv, b);
        if (!nv->IsDataClust(n)) continue;  // past the new end
        if (k.f) {
            const u32 from = std::max<u32>(ov->SectToClust(nv->ClustToSect(n)), 2);
            const u32 endSect = nv->ClustToSect(n) + nv->sectsPerClust;
            for (u32 c = from; c <= last && ov->ClustToSect(c) < endSect; ++c) {
                const u32 e = ov->fat->GetNextCluster(c);
                if (e != 0 && !FatIsBad(e)) return FAT_ERR_DATA_IN_BAD;
            }
        }
        const u32 marks = k.s ? k.s : 1;
        for (u32 i = 0; i < marks && nv->IsDataClust(n + i); ++i) nv->fat->SetNextCluster(n + i, FAT_BAD, 0);
    }
    return KX_OK;
}

void BuiltInBootImage(u8* sector, u8 fatType) {
    std::memset(sector, 0, SECTOR_SIZE);
    FatWriteBootCode(sector, fatType);
    sector[510] = 0x55, sector[511] = 0xAA;
}

}  // namespace

int FAT_VOLUME::MigrateGeometry(FAT_VARS* nv, BAD_SECT_LIST* newBad) {
    u8 image[SECTOR_SIZE];
    BuiltInBootImage(image, FAT_TYPE_16);
    return FatMigrateGeometry(this, nv, newBad, image);
}

// MigrateGeometry with the FAT12/16 boot sector a conversion from FAT32
// writes.
int FatMigrateGeometry(FAT_VOLUME* v, FAT_VARS* nv, BAD_SECT_LIST* newBad, const u8* bootImage) {
    dprintf("\nFAT_VOLUME::MigrateGeometry ...");
    std::unique_ptr<FAT_VARS> owned(nv);
    auto finish = [&](int r) {
        delete v->dirTable;
        v->dirTable = nullptr;
        dprintf("\nFAT_VOLUME::MigrateGeometry complete (kxRet == %lu)", static_cast<unsigned long>(r));
        return r;
    };
    FAT_VARS* ov = v->vars;
    if (!nv || !ov || !ov->fat || !newBad || !bootImage) return finish(KX_ERR_BAD_ARGUMENT);
    if (!v->dirTable)
        if (int r = v->BuildDirTable()) return finish(r);
    PROGRESS scope(PROGRESS_CANCEL_FORBIDDEN);
    scope.SetText(TEXT_CHANGING_STRUCTURES);
    const u32 bps = v->BytesPerSector() / FAT_DIRENTRY_SIZE * FAT_DIRENTRY_SIZE;
    std::vector<u8> buf(bps);
    // A directory cluster or the fixed root, whichever is larger.
    std::vector<u8> dirBuf(u64{std::max<u32>(ov->sectsPerClust, ov->GetRootSects())} * v->BytesPerSector());

    delete nv->fat;
    nv->fat = new FAT_BLOCKS(nv->fatType, nv->clusters + 2);
    if (!nv->fat || !nv->fat->Valid()) return finish(KX_ERR_NO_MEMORY);
    if (int r = static_cast<int>(nv->fat->MakeNewFat(0))) return finish(r);
    nv->fat->SetNextCluster(0, FAT_MEDIA_ENTRY, 0);
    nv->fat->SetNextCluster(1, FAT_EOC, 0);
    if (int r = v->MarkBadSectors(nv, newBad)) return finish(r);
    if (int r = CarryBadClusters(v, nv)) return finish(r);

    FAT_DIR_TABLE* t = v->dirTable;
    for (u32 i = 0; i < t->count; ++i) {
        if (i != 0 && t->entries[i].dirClust == 0) {
            dprintf("Unexpected empty dir table entry\n");
            continue;
        }
        if (int r = v->MigrateDir(nv, &t->entries[i], dirBuf.data())) return finish(r);
        if (int r = scope.Update(i + 1, t->count)) return finish(r);
    }

    const bool oldFat32 = ov->fatType == FAT_TYPE_32, newFat32 = nv->fatType == FAT_TYPE_32;
    if (nv->rootEntries < ov->rootEntries || (oldFat32 && !newFat32)) {
        int r = oldFat32 ? v->CompactDynamicRoot() : v->CompactStaticRoot();
        if (r != KX_OK) return finish(r);
    }

    // From here on the work goes on whatever fails, so that the volume ends
    // with a whole new layout; the first failure is still the result.
    int critical = KX_OK;
    auto note = [&critical](int r, const char* trace) {
        if (r == KX_OK) return;
        dprintf("%s\n", trace);
        if (critical == KX_OK) critical = r;
    };
    if (!oldFat32 && !newFat32 && (nv->FirstRootSect() != ov->FirstRootSect() || nv->GetRootSects() != ov->GetRootSects())) {
        const u32 n = nv->GetRootSects(), from = ov->FirstRootSect(), to = nv->FirstRootSect();
        const bool upwards = to < from;
        for (u32 k = 0; k < n; ++k) {
            const u32 h = upwards ? k : n - 1 - k;
            std::memset(buf.data(), 0, buf.size());
            if (h < ov->GetRootSects()) note(v->ReadSects(from + h, 1, buf.data()), "Read error in critical area");
            note(v->WriteSects(to + h, 1, buf.data()), "Write error in critical area");
        }
    }
    nv->rootClust = ov->rootClust ? v->XlatClust(nv, ov->rootClust) : 0;

    if (oldFat32 != newFat32) {
        std::vector<u8> boot(SECTOR_SIZE * 3, 0);
        u32 count = 1;
        if (newFat32) {
            BuiltInBootImage(boot.data(), FAT_TYPE_32);
            boot[2 * SECTOR_SIZE + 510] = 0x55, boot[2 * SECTOR_SIZE + 511] = 0xAA;
            boot[SECTOR_SIZE + 510] = 0x55, boot[SECTOR_SIZE + 511] = 0xAA;
            count = 3;
        } else {
            std::memcpy(boot.data(), bootImage, SECTOR_SIZE);
        }
        note(static_cast<int>(kxFatWrite(v->GetHandle(), 0, boot.data(), count)), "Write error in critical area");
    }

    // Open EA state belongs to the old layout.
    delete v->eaFile;
    v->eaFile = nullptr;
    kxFreeMemory(&v->eaIndex);
    v->eaHandles = 0;
    owned.release();
    note(v->InitFV(nv), "Memory allocation error in critical area");
    int result = critical;
    if (!newFat32 && v->vars->rootClust) {
        // The fixed root was sized to hold every entry; should that fail
        // the chain still holds the root, and the error is the result.
        const int r = v->CreateStaticRoot();
        if (r == KX_OK) v->vars->rootClust = 0;
        if (result == KX_OK) result = r;
    }
    note(v->WriteFat(0), "Write error in critical area");
    if (result == KX_OK) result = critical;
    int r = v->UpdateBoot();
    if (result == KX_OK) result = r;
    if (r == KX_OK) r = scope.Done();
    return finish(result != KX_OK ? result : r);
}
