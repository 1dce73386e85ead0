// The check disk's directory walk: without recursion, one frame per
// directory on the current path. Phase 1 reads a directory and checks (or,
// for the converter, reports) its entries; phase 2 walks into its
// subdirectories one after another. Every read is bounded: a directory holds
// at most 65536 entries, a chain at most as many clusters as the volume, and
// a subdirectory that names one of its ancestors is never entered.
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "core/progress.h"
#include "fat/fat_checkdisk.h"

namespace {

// Walks the directory tree with a stack of frames, of which frame 1 is the root, and gathers
// counts and findings on the way. FatCheckDirStructure runs Phase1 once on a new frame and then
// Phase2, which either pushes a child frame and returns or finishes the directory and pops it,
// until depth reaches 0. The mode in Walk decides whether chains, sizes and EA handles are checked
// or a callback gets the entries. The frames share one path buffer, and pathEnd tells where a
// directory's own path ends.
constexpr u32 ENTRIES_PER_SECT = SECTOR_SIZE / FAT_DIRENTRY_SIZE;
// With 512-byte sectors and 32-byte entries this is 65536 / 16 = 4096 sectors.
constexpr u32 MAX_DIR_SECTS = 65536 / ENTRIES_PER_SECT;
constexpr u32 PROGRESS_EVERY = 5;
constexpr u32 COUNTDOWN2 = 450;
constexpr u8 kDot[FAT_NAME_LEN + 1] = ".          ";
constexpr u8 kDotDot[FAT_NAME_LEN + 1] = "..         ";

struct Walk {
    u32 h;
    sFATVARS* v;
    FAT_DIR_SEARCH_STATE* st;
    FAT_STATS* stats;
    u32 flags;
    FAT_CHECK_CALLBACK cb;
    u32 estimate;
    int mode;   // 0 check, 1 callback in phase 1, 2 callback in phase 2
    bool eas;   // the volume has an EA file
};

// Data clusters are numbered from 2: with 4 sectors per cluster and data from sector 100, cluster
// 5 starts at (3 << 2) + 100 = 112.
u32 ClusterSect(const sFATVARS* v, u32 c) { return ((c - 2) << v->clustShift) + v->firstDataSect; }
bool InVolume(const sFATVARS* v, u32 c) { return c >= 2 && c <= v->lastClust; }
FAT_DIRENTRY* Entry(FAT_DIR_FRAME* f, u32 i) { return FatEntryAt(f->sects, i); }

// Zeroing the frame makes a second call harmless, which the final sweep over all frames relies on.
void FreeFrame(FAT_DIR_FRAME* f) {
    if (f->sects) kxFreeMemory(&f->sects);
    if (f->noDescend) kxFreeMemory(&f->noDescend);
    std::memset(f, 0, sizeof *f);
}

// Room for one more sector; false when the directory is at its limit.
int Grow(FAT_DIR_FRAME* f, bool* full) {
    *full = false;
    if (f->sectsRead < f->capSects) return 0;
    if (f->capSects >= MAX_DIR_SECTS) {
        *full = true;
        return 0;
    }
    // The capacity goes 4, 8, 16 and so on, so with a limit of 4096 sectors the doubling lands on
    // it exactly.
    const u32 cap = f->capSects ? f->capSects * 2 : 4;
    u8* sects = nullptr;
    u8* marks = nullptr;
    if (kxGetMemory(cap * SECTOR_SIZE, &sects) != KX_OK) return KX_ERR_NO_MEMORY;
    // Both blocks are obtained before the frame changes, so a failure leaves the old ones in place
    // for FreeFrame.
    if (kxGetMemory(cap * ENTRIES_PER_SECT, &marks) != KX_OK) {
        kxFreeMemory(&sects);
        return KX_ERR_NO_MEMORY;
    }
    std::memset(marks, 0, cap * ENTRIES_PER_SECT);
    if (f->sectsRead) {
        std::memcpy(sects, f->sects, f->sectsRead * SECTOR_SIZE);
        std::memcpy(marks, f->noDescend, f->sectsRead * ENTRIES_PER_SECT);
    }
    if (f->sects) kxFreeMemory(&f->sects);
    if (f->noDescend) kxFreeMemory(&f->noDescend);
    f->sects = sects;
    f->noDescend = marks;
    f->capSects = cap;
    return 0;
}

// Reads one sector more; *stop once it holds the end mark or the directory
// is full.
int ReadSect(Walk& w, FAT_DIR_FRAME* f, u32 sect, bool* stop) {
    bool full = false;
    if (int r = Grow(f, &full)) return r;
    if (full) {
        *stop = true;
        return 0;
    }
    u8* at = f->sects + f->sectsRead * SECTOR_SIZE;
    if (int r = kxFatRead(w.h, sect, at, 1)) return r;
    // Counted only after a good read, so sectsRead covers filled sectors alone.
    ++f->sectsRead;
    ++w.stats->dirSects;
    // The sector is kept whole even when the end mark comes early in it, so both phases test IsEnd
    // again.
    for (u32 i = 0; i < ENTRIES_PER_SECT; ++i)
        if (FatEntryAt(at, i)->IsEnd()) *stop = true;
    return 0;
}

int ReadDir(Walk& w, FAT_DIR_FRAME* f, u32 depth) {
    bool stop = false;
    const sFATVARS* v = w.v;
    // The root lies in a fixed area before the data clusters and has no chain to follow.
    if (depth == 1) {
        for (u32 s = v->firstRootSect; s < v->firstDataSect && !stop; ++s)
            if (int r = ReadSect(w, f, s, &stop)) return r;
        return 0;
    }
    const u32 spc = 1u << v->clustShift;
    u32 c = f->cluster;
    // An end mark fails InVolume and ends the loop, and a chain that loops stops after lastClust -
    // 1 clusters, which is all the volume has.
    for (u32 n = 0; InVolume(v, c) && n < v->lastClust - 1u && !stop; ++n, c = v->fat16[c])
        for (u32 k = 0; k < spc && !stop; ++k)
            if (int r = ReadSect(w, f, ClusterSect(v, c) + k, &stop)) return r;
    return 0;
}

// The path of entry e of the directory whose path ends at len.
bool EntryPath(Walk& w, u32* len, const FAT_DIRENTRY* e, u8 lfn) {
    // GatheredLfn belongs to the latest GatherLfn call, so the path must be built before the next
    // entry is gathered.
    return lfn == LFN_COMPLETE ? AddLfnPath(w.st->path, FCD_PATH_SIZE, len, GatheredLfn())
                               : AddPath(w.st->path, FCD_PATH_SIZE, len, e);
}

// The callback on e with its full path; the path is cut back afterwards.
int Report(Walk& w, FAT_DIR_FRAME* f, FAT_DIRENTRY* e, u8 lfn, u32* changed) {
    u32 len = f->pathEnd;
    // If the path cannot be built, the callback is left out and the entry gets a path finding
    // instead.
    int r = EntryPath(w, &len, e, lfn) ? w.cb(w.h, w.v, w.st->path, e, changed) : ShowFatFileErr(e, FCD_ERR_PATH, w.flags);
    w.st->path[f->pathEnd] = 0;
    return r;
}

// Updates the display on every fifth entry, and a nonzero result stops the walk. When the count
// passes the estimate the total moves with it: 120 done with an estimate of 100 is shown as 120 of
// 120.
int Progress(Walk& w) {
    if (--w.stats->entryCountdown) return 0;
    w.stats->entryCountdown = PROGRESS_EVERY;
    PROGRESS* p = PROGRESS::Current();
    if (!p) return 0;
    const u32 done = w.stats->files + w.stats->dirs;
    return p->Update(done, w.estimate > done ? w.estimate : done);
}

int CheckEntry(Walk& w, FAT_DIR_FRAME* f, u32 i, u8 lfn) {
    FAT_DIRENTRY* e = Entry(f, i);
    FAT_STATS* s = w.stats;
    const bool dir = e->attr & FAT_ATTR_DIR;
    const bool hidden = e->attr & FAT_ATTR_HIDDEN;
    const char* name = reinterpret_cast<const char*>(e->name);
    if (w.flags & FCD_TRACE_ENTRIES) {
        if (dir)
            dprintf("  '%.8s.%.3s' <DIR>\n", name, name + 8);
        else
            dprintf("  '%.8s.%.3s' size: %ld, clust: %u\n", name, name + 8, static_cast<long>(e->GetSize()),
                    static_cast<unsigned>(e->GetLow()));
    }
    if (lfn == LFN_COMPLETE) {
        ++s->longNames;
        w.v->checkFlag = 1;
    }
    // The callback comes before the file and directory counts, so an entry on which it stops the
    // walk is not included in them.
    if (w.mode == 1)
        if (int r = Report(w, f, e, lfn, &f->changed)) return r;
    if (dir)
        ++s->dirs, s->hiddenDirs += hidden;
    else if (hidden)
        ++s->hiddenFiles;
    else
        ++s->files;
    if (int r = Progress(w)) return r;
    // The high word serves as the EA handle, and 0 means none. CheckEA takes the handle off the
    // map, so it must run only once per entry.
    if (w.eas && e->GetHigh() && w.mode == 0) {
        ++(dir ? s->dirsWithEa : s->filesWithEa);
        if (w.flags & FCD_CHECK_EAS)
            if (int r = CheckEA(e->GetHigh(), w.v))
                if (int t = ShowFatFileErr(e, r, w.flags)) return t;
    }
    // The callback modes end here and leave chains and clustMap alone.
    if (w.mode != 0) return 0;
    u16 count = 0;
    int r = CheckChain(w.v, e->GetLow(), &count);
    (dir ? s->dirClusters : s->fileClusters) += count;
    if (r) {
        // Keeps Phase2 from entering a directory whose chain is broken.
        f->noDescend[i] = 1;
        return ShowFatFileErr(e, r, w.flags);
    }
    if (dir) return 0;
    const u32 size = e->GetSize();
    // Rounds up to whole clusters: 5000 bytes in clusters of 2048 need 3, and an empty file needs
    // 0. The sum is 64 bits wide so that sizes near 4 GB do not wrap.
    const u64 want = (u64{size} + w.v->bytesPerClust - 1) / w.v->bytesPerClust;
    s->fileBytes += size;
    s->fileSects += static_cast<u32>((u64{size} + SECTOR_SIZE - 1) / SECTOR_SIZE);
    if (count != want) return ShowFatFileErr(e, FCD_ERR_SIZE, w.flags);
    return 0;
}

// Leaves the sectors in the frame and sets resume, from which Phase2 starts.
int Phase1(Walk& w, u32 depth) {
    FAT_DIR_FRAME* f = &w.st->frames[depth];
    w.st->path[f->pathEnd] = 0;
    if (w.flags & FCD_TRACE_PATHS) dprintf("Path: %s\n", w.st->path);
    if (int r = ReadDir(w, f, depth)) return r;
    u32 n = f->sectsRead * ENTRIES_PER_SECT, i = 0;
    if (depth > 1) {
        const u32 parent = f->parent == FCD_ROOT_PARENT ? 0 : f->parent;
        // A directory at cluster 20 inside one at cluster 7 must begin with "." holding 20 and
        // ".." holding 7; below the root, ".." must hold 0.
        const bool ok = n >= 2 && std::memcmp(Entry(f, 0)->name, kDot, FAT_NAME_LEN) == 0 &&
                        Entry(f, 0)->GetLow() == f->cluster &&
                        std::memcmp(Entry(f, 1)->name, kDotDot, FAT_NAME_LEN) == 0 && Entry(f, 1)->GetLow() == parent;
        if (!ok) {
            // With no sectors counted, Phase2 finds an empty directory and follows nothing from
            // it.
            f->sectsRead = 0;
            n = 0;
            if (int r = ShowFatFileErr(&f->self, FCD_ERR_SUBDIR, w.flags)) return r;
        }
        i = n ? 2 : 0;
    }
    f->resume = i;
    // Drops name pieces left over from another directory, which could otherwise be joined to an
    // entry of this one.
    ResetLfn();
    for (; i < n; ++i) {
        FAT_DIRENTRY* e = Entry(f, i);
        if (e->IsEnd()) break;
        if (e->IsDeleted()) continue;
        // Long-name pieces carry the label bit too, so they are sorted out inside this branch. A
        // plain volume label is just skipped.
        if (e->attr & FAT_ATTR_LABEL) {
            if (e->IsLfn()) {
                ++w.stats->lfnEntries;
                GatherLfn(e);
            } else if (e->attr & FAT_ATTR_DIR) {
                f->noDescend[i] = 1;
                if (int r = ShowFatFileErr(e, FCD_ERR_VOL_DIR, w.flags)) return r;
            }
            continue;
        }
        if (int r = CheckEntry(w, f, i, GatherLfn(e))) return r;
    }
    return 0;
}

// The range includes the current directory and the root, whose frame has cluster 0, so a
// subdirectory entry with start cluster 0 is refused as well.
bool IsAncestor(const Walk& w, u32 depth, u32 cluster) {
    for (u32 d = 1; d <= depth; ++d)
        if (w.st->frames[d].cluster == cluster) return true;
    return false;
}

// Phase 2 from where the directory left off; *depth grows by one when it
// walks into a subdirectory, and shrinks by one when the directory is done.
int Phase2(Walk& w, u32* depth) {
    FAT_DIR_FRAME* f = &w.st->frames[*depth];
    const u32 n = f->sectsRead * ENTRIES_PER_SECT;
    // A child walked in the meantime used the same name gathering. No piece is lost, since resume
    // then points just past a short entry.
    ResetLfn();
    for (u32 i = f->resume; i < n; ++i) {
        FAT_DIRENTRY* e = Entry(f, i);
        if (e->IsEnd()) break;
        if (e->IsDeleted()) {
            // Mode 2 shows the callback deleted entries as well, under their short names.
            if (w.mode == 2)
                if (int r = Report(w, f, e, LFN_NONE, &f->changed)) return r;
            continue;
        }
        if (e->IsLfn()) {
            GatherLfn(e);
            continue;
        }
        const u8 lfn = GatherLfn(e);
        const bool dir = (e->attr & FAT_ATTR_DIR) && !(e->attr & FAT_ATTR_LABEL);
        if (!dir || e->IsDot() || f->noDescend[i]) {
            if (w.mode == 2)
                if (int r = Report(w, f, e, lfn, &f->changed)) return r;
            continue;
        }
        const u32 c = e->GetLow();
        int finding = 0;
        u32 len = f->pathEnd;
        // Frame numbers stay below FCD_FRAMES, so a directory nested deeper is reported and not
        // entered.
        if (*depth + 1 >= FCD_FRAMES)
            finding = FCD_ERR_PATH;
        else if (IsAncestor(w, *depth, c))
            finding = FCD_ERR_SUBDIR;
        else if (!EntryPath(w, &len, e, lfn))
            finding = FCD_ERR_PATH;
        if (finding) {
            // Cuts off text that an earlier child or a failed EntryPath may have left behind this
            // directory's path.
            w.st->path[f->pathEnd] = 0;
            if (int r = ShowFatFileErr(e, finding, w.flags)) return r;
            continue;
        }
        // Stored before the descent, or the return to this directory would enter the same child
        // again.
        f->resume = i + 1;
        FAT_DIR_FRAME* child = &w.st->frames[++*depth];
        std::memset(child, 0, sizeof *child);
        child->cluster = c;
        child->parent = f->cluster;
        // A copy for Phase1 to report with when the dot entries do not match.
        child->self = *e;
        child->pathEnd = len;
        // The entry lies in the parent's sectors, so the parent's changed flag is passed. The
        // child's cluster is already stored, and a change to the entry does not redirect the walk.
        if (w.mode == 2) return w.cb(w.h, w.v, w.st->path, e, &f->changed);
        return 0;
    }
    int r = 0;
    // Written once after the last entry, and before FreeFrame drops the sectors.
    if (w.mode == 2 && f->changed) r = WriteChangedDirSects(w.h, w.v, f->cluster, f->sects, f->sectsRead);
    FreeFrame(f);
    --*depth;
    return r;
}

}  // namespace

// Expects the sectors from the start of the directory in chain order, as ReadDir stores them.
// Cluster 0 stands for the root, which is contiguous and goes out in one write.
int WriteChangedDirSects(u32 h, sFATVARS* v, u32 cluster, const u8* sects, u32 count) {
    if (cluster == 0) return kxFatWrite(h, v->firstRootSect, sects, count);
    const u32 spc = 1u << v->clustShift;
    u32 c = cluster;
    for (u32 n = 0; count && InVolume(v, c) && n < v->lastClust - 1u; ++n, c = v->fat16[c]) {
        // Five sectors with four per cluster go out as 4 and then 1.
        const u32 run = count < spc ? count : spc;
        if (int r = kxFatWrite(h, ClusterSect(v, c), sects, run)) return r;
        sects += run * SECTOR_SIZE;
        count -= run;
    }
    return 0;
}

int FatCheckDirStructure(u32 h, sFATVARS* v, FAT_DIR_SEARCH_STATE* st, FAT_STATS* stats, u32 flags,
                         FAT_CHECK_CALLBACK cb, u32 estimate) {
    const u32 spc = 1u << v->clustShift;
    s32 workSize = static_cast<s32>((spc > 3 ? spc : 3) * SECTOR_SIZE + FCD_EA_MAP_BYTES + 16);
    u8* workStart = nullptr;
    if (kxGetMemory(static_cast<u32>(workSize), &workStart) != KX_OK) return KX_ERR_NO_MEMORY;
    // SetupCheckEAs moves work past the map, so workStart keeps the address to free.
    u8* work = workStart;
    char present = 0;
    int r = SetupCheckEAs(h, &present, &work, &workSize, v, stats, flags);
    Walk w{h, v, st, stats, flags, cb, estimate, 0, present != 0};
    if ((flags & FCD_CALLBACK) && cb) w.mode = (flags & FCD_CALLBACK_MODE2) ? 2 : 1;
    stats->entryCountdown = PROGRESS_EVERY;
    stats->entryCountdown2 = COUNTDOWN2;
    std::memset(st, 0, sizeof *st);
    st->frames[1].parent = FCD_ROOT_PARENT;
    st->path[0] = '\\';
    st->frames[1].pathEnd = 1;
    u32 depth = 1;
    while (r == 0 && depth >= 1) {
        FAT_DIR_FRAME* f = &st->frames[depth];
        // The loop comes back to a frame after each child, but only the first visit reads the
        // directory.
        if (!f->started) {
            f->started = 1;
            r = Phase1(w, depth);
            if (r) break;
        }
        r = Phase2(w, &depth);
    }
    if (r == 0) dprintf("OK!");
    // The callback modes take no handles off the map, so there every allocated handle would look
    // lost.
    if (r == 0 && (flags & FCD_CHECK_EAS) && present && w.mode == 0) r = CheckLostEAs(v, flags);
    for (u32 d = 0; d < FCD_FRAMES; ++d) FreeFrame(&st->frames[d]);
    // The map lies inside the work buffer, so the pointer must not outlive it.
    v->eaMap = nullptr;
    kxFreeMemory(&workStart);
    return r;
}
