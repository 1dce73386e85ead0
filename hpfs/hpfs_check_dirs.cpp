// The directory walk: each directory's FNODE, its DIRBLK tree and the FNODEs
// its entries name, read sorted by sector a DIRBLK at a time. The walk's
// depth is bounded, and every FNODE and DIRBLK is claimed once, so a tree
// that points back into itself ends the walk with a finding.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "hpfs/hpfs_dircache.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_vars.h"
#include "hpfs_check_internal.h"
#include "hpfs_hotfix.h"

namespace {

// The FNODEs of one DIRBLK's entries, in entry order.
struct FNODE_LIST {
    // Owned by whichever call declares it, so the images are freed on each return path, including
    // the early error returns of the walk.
    u32 count = 0;
    FNODE* images = nullptr;
    ~FNODE_LIST() {
        if (images) kxFreeMemory(&images);
    }
};

// One bit per sector, allocated by HpfsCheckDirs in moving mode and freed when its walk ends. The
// destructor frees a map still held at program exit.
struct VISITED {
    u8* map = nullptr;
    ~VISITED() {
        if (map) kxFreeMemory(&map);
    }
} gVisited;

// Moving mode keeps no claims: a structure reached twice is caught here.
KXRESULT Visit(u32 sector) {
    // Outside moving mode Claim already refuses a sector taken twice, so nothing is recorded here.
    // Otherwise the sector number splits into a byte and a bit: sector 21 is bit 5 of byte 2.
    if (!Moving() || !gVisited.map || sector >= gWalk.n) return KX_OK;
    const u8 bit = static_cast<u8>(1u << (sector & 7));
    if (gVisited.map[sector >> 3] & bit) return HPFS_ERR_OVERCOUNTED;
    gVisited.map[sector >> 3] |= bit;
    return KX_OK;
}

// Runs down both countdowns and re-arms each one at zero, on file and directory calls alike. Only
// a directory call passes withProgress and may update the display. A nonzero return is the answer
// from that update, which ReadDir hands on as its result, ending the walk.
int Tick(bool withProgress) {
    HPFS_STATS& s = HpfsStats;
    bool tick5 = --s.countdown5 == 0, tick150 = --s.countdown150 == 0;
    if (tick5) s.countdown5 = 5;
    if (tick150) s.countdown150 = 150;
    if (!withProgress || !(tick5 || tick150) || !gWalk.scope) return 0;
    if (tick5) gWalk.scope->EnableCancel();
    else gWalk.scope->DisableCancel();
    gWalk.progress->dirsSeen = s.dirsSeen;
    gWalk.progress->filesSeen = s.filesSeen;
    const u32 seen = s.dirsSeen + s.filesSeen;
    // The total is never given below the count already seen: with 100 expected and 120 seen, both
    // numbers become 120.
    return gWalk.scope->Update(seen, gWalk.progress->expected > seen ? gWalk.progress->expected : seen);
}

// Gathers the entries' FNODE sectors (all but the special first one and the
// end), then reads them in ascending order, one read per run of neighbours.
KXRESULT ReadAllFnodes(u32 h, DIRBLK* d, FNODE_LIST* list) {
    // sectors keeps entry order and order holds indexes into it. Only order is sorted, so each
    // image can still be stored under its entry's index.
    u32 sectors[DIRBLK_MAX_ENTRIES];
    u32 order[DIRBLK_MAX_ENTRIES];
    u32 n = 0;
    const u32 end = Get32(d->b, DB_FIRST_FREE);
    for (u32 p = DB_ENTRIES; p < end; p += EntryLen(d->b + p)) {
        const u8* e = d->b + p;
        // A zero length would leave p where it is and loop forever, so it is refused before the
        // entry is skipped or used.
        if (EntryLen(e) == 0) return HPFS_ERR_DIRENT;
        if (EntryIsEnd(e)) break;
        if (EntryIsSpecial(e)) continue;
        if (n == DIRBLK_MAX_ENTRIES) return HPFS_ERR_DIRENT;
        const u32 s = Get32(e, DE_FNODE);
        // The range is tested before anything is read, since the sector comes straight from the
        // directory entry.
        if (s < HPFS_SYSTEM_SECTORS || s >= gWalk.n) return HPFS_ERR_DIR_READ;
        order[n] = n;
        sectors[n++] = s;
    }
    list->count = n;
    // Without ordinary entries images stays null. That is enough for ScanDir, which takes an image
    // only for an entry counted here.
    if (n == 0) return KX_OK;
    if (KXRESULT r = kxGetMemory(n * SECTOR_SIZE, &list->images)) return r;
    std::sort(order, order + n, [&](u32 a, u32 b) { return sectors[a] < sectors[b]; });
    u8 run[DIRBLK_MAX_ENTRIES * SECTOR_SIZE];
    for (u32 i = 0; i < n;) {
        // Entries naming sectors 40, 10, 11 and 41 sort to 10, 11, 40, 41 and take two reads of
        // two sectors each. A repeated sector ends the run, because it is not one higher than its
        // neighbour.
        u32 len = 1;
        while (i + len < n && sectors[order[i + len]] == sectors[order[i]] + len) ++len;
        if (KXRESULT r = HotFixedRead(h, sectors[order[i]], run, len)) return r;
        // order maps the sorted position back to the entry, so images ends up in entry order
        // whatever the order of the reads.
        for (u32 k = 0; k < len; ++k) std::memcpy(list->images[order[i + k]].b, run + k * SECTOR_SIZE, SECTOR_SIZE);
        // The same sector named twice is read once and copied.
        while (i + len < n && sectors[order[i + len]] == sectors[order[i + len - 1]]) {
            std::memcpy(list->images[order[i + len]].b, list->images[order[i + len - 1]].b, SECTOR_SIZE);
            ++len;
        }
        i += len;
    }
    return KX_OK;
}

// Appends the entry's name and a backslash to the path and returns the old length for PopPath. A
// name that does not fit is cut, not refused, as the path here only serves traces.
void PushPath(const u8* e, u32* saved) {
    *saved = gWalk.pathLen;
    const u32 len = e[DE_NAME_LEN];
    // Two bytes stay reserved for the separator and the terminating zero. At length 1000 the room
    // is 22, so a name of 30 bytes gives 22 and gets no backslash, and the zero lands at offset
    // 1022.
    const int room = static_cast<int>(sizeof gWalk.path) - static_cast<int>(gWalk.pathLen) - 2;
    const int copy = room > 0 ? std::min<int>(room, static_cast<int>(len)) : 0;
    std::memcpy(gWalk.path + gWalk.pathLen, e + DE_NAME, static_cast<size_t>(copy));
    gWalk.pathLen += static_cast<u32>(copy);
    if (room > copy) gWalk.path[gWalk.pathLen++] = '\\';
    gWalk.path[gWalk.pathLen] = 0;
}

void PopPath(u32 saved) {
    gWalk.pathLen = saved;
    gWalk.path[saved] = 0;
}

KXRESULT ReadDir(u32 h, u8* ptr, FNODE* f, u32 expectedParent, const HOLDER& holder);

// Checks the FNODE of one file, whose image ReadAllFnodes has loaded. ptr is the sector field
// inside the directory entry, and holder is the DIRBLK image around it, which the mover needs to
// update that reference.
KXRESULT CheckFnode(u32 h, u8* ptr, FNODE* f, u32 size, u32 dirFnode, const HOLDER& holder) {
    if (Moving() && !gMoverFixOnly)
        if (KXRESULT r = MoveFnode(h, f, ptr, holder)) return r;
    // Read only after the move, since the move may change the pointer. The checks, claims and
    // writes below must all use the FNODE's present sector.
    const u32 sector = Get32(ptr, 0);
    if (KXRESULT r = Visit(sector)) return r;
    if (Get32(f->b, FN_SIG) != FNODE_SIGNATURE) {
        dprintf("Fnode at sector %lu has no FNODE signature\n", static_cast<unsigned long>(sector));
        return HPFS_ERR_PARENT;
    }
    if (KXRESULT r = CheckAlloc(sector, 1)) return r;
    if (KXRESULT r = Claim(sector, 1, "fnode")) return r;
    // A directory's own FNODE is moved before its entries are walked, so its files may still name
    // the old sector. Moving mode, fix-only included, rewrites the parent; a plain check reports
    // it.
    if (Get32(f->b, FN_PARENT) != dirFnode) {
        if (!Moving()) return HPFS_ERR_PARENT;
        Put32(f->b, FN_PARENT, dirFnode);
        if (KXRESULT r = HotFixedWrite(h, sector, f->b, 1)) return r;
    }
    return HpfsValidateFnode(h, f, size, sector);
}

// Called for each ordinary entry. A directory only adds its attribute bytes and its trace here,
// because ReadDir counts and checks it in ScanDir's second pass.
KXRESULT CheckFile(u32 h, u8* e, FNODE* f, u32 dirFnode, const HOLDER& holder) {
    const bool dir = e[DE_ATTR] & DEA_DIRECTORY;
    const u32 size = Get32(e, DE_SIZE);
    if (gWalk.options & HCD_TRACE_ENTRIES) {
        dprintf("  %s%.*s%s  Fl: %02x  At: %02x  Fn: %08lx  Size: %lu %s\n", dir ? "[" : "", e[DE_NAME_LEN],
                reinterpret_cast<const char*>(e + DE_NAME), dir ? "]" : "", e[DE_FLAGS], e[DE_ATTR],
                static_cast<unsigned long>(Get32(e, DE_FNODE)), static_cast<unsigned long>(size),
                Get32(e, DE_EA_SIZE) ? "<HAS EAs>" : "");
        dprintf("    Create: %08lx  Mod: %08lx  Access: %08lx\n", static_cast<unsigned long>(Get32(e, DE_CTIME)),
                static_cast<unsigned long>(Get32(e, DE_MTIME)), static_cast<unsigned long>(Get32(e, DE_ATIME)));
    }
    HpfsStats.eaBytes += Get32(e, DE_EA_SIZE);
    if (dir) return KX_OK;
    ++HpfsStats.filesSeen;
    Tick(false);
    HpfsStats.fileBytes += size;
    ++HpfsStats.files;
    KXRESULT r = CheckFnode(h, e + DE_FNODE, f, size, dirFnode, holder);
    if (r)
        dprintf("\n  Error: %s%.*s%s  Fnode: %08lx  Size: %lu %s\n", gWalk.path, e[DE_NAME_LEN],
                reinterpret_cast<const char*>(e + DE_NAME), "", static_cast<unsigned long>(Get32(e, DE_FNODE)),
                static_cast<unsigned long>(size), "");
    return r;
}

// Handles one DIRBLK in two passes: first the files, then the down pointers and subdirectories.
// Child DIRBLKs belong to the same directory and so keep dirFnode, while treeDepth grows by one
// for each level.
KXRESULT ScanDir(u32 h, DIRBLK* d, u32 dSector, FNODE_LIST& list, u32 dirFnode, u32 treeDepth) {
    const HOLDER holder{dSector, DIRBLK_SECTORS, d->b};
    const u32 end = Get32(d->b, DB_FIRST_FREE);
    u32 i = 0;
    for (u32 p = DB_ENTRIES; p < end; p += EntryLen(d->b + p)) {
        u8* e = d->b + p;
        if (EntryLen(e) == 0) return HPFS_ERR_DIRENT;
        if (EntryIsEnd(e)) break;
        if (EntryIsSpecial(e)) {
            // A mismatch in the special entry does not stop a plain check: it is traced and the
            // walk goes on. Moving mode stores the directory's present sector and writes the block
            // back.
            if (Get32(e, DE_FNODE) == dirFnode) continue;
            if (Moving()) {
                Put32(e, DE_FNODE, dirFnode);
                if (KXRESULT r = WriteHolder(h, holder)) return r;
            } else {
                dprintf("HpfsScanDir: lsnFnode of first dir entry bad -- known OS/2 CHKDSK quirk!\n");
                dprintf("   Path: %s\n", gWalk.path);
            }
            continue;
        }
        // i advances once per ordinary entry, just as ReadAllFnodes filled the list. Skipping
        // other entries here than there would pair entries with the wrong FNODEs.
        if (KXRESULT r = CheckFile(h, e, &list.images[i++], dirFnode, holder)) return r;
    }
    i = 0;
    for (u32 p = DB_ENTRIES; p < end; p += EntryLen(d->b + p)) {
        u8* e = d->b + p;
        if (EntryLen(e) == 0) return HPFS_ERR_DIRENT;
        const bool special = EntryIsSpecial(e), last = EntryIsEnd(e);
        // The down pointer is followed before the entry itself, and before the loop stops at the
        // end entry, which can carry one too.
        if (EntryHasDown(e)) {
            if (treeDepth >= HPFS_MAX_TREE_DEPTH) return HPFS_ERR_DIRBLK;
            DIRBLK* child = nullptr;
            if (KXRESULT r = HpfsDirblkRead(h, EntryDown(e), &child)) return r;
            HpfsStats.dirblkSects += DIRBLK_SECTORS;
            // From here errors collect in r instead of returning at once, so that the child block
            // is released on every path.
            KXRESULT r = KX_OK;
            // The down pointer is the last four bytes of the entry, hence the address passed. It
            // is read again below, because the move may have changed it.
            if (Moving() && !gMoverFixOnly) r = MoveDirblk(h, child, e + EntryLen(e) - 4, holder, false);
            const u32 childSector = EntryDown(e);
            if (r == KX_OK) r = HpfsValidateDirblk(h, dSector, childSector, child);
            FNODE_LIST childList;
            if (r == KX_OK) r = ReadAllFnodes(h, child, &childList);
            if (r == KX_OK) r = ScanDir(h, child, childSector, childList, dirFnode, treeDepth + 1);
            HpfsDirblkFree(&child);
            if (r) return r;
        }
        if (last) break;
        if (special) continue;
        // Files use up their image here too, although only directories go on, so that i stays in
        // step with the entries.
        FNODE* f = &list.images[i++];
        if (!(e[DE_ATTR] & DEA_DIRECTORY)) continue;
        u32 saved = 0;
        PushPath(e, &saved);
        KXRESULT r = ReadDir(h, e + DE_FNODE, f, dirFnode, holder);
        PopPath(saved);
        if (r) return r;
    }
    return KX_OK;
}

// Does the work of ReadDir for one directory: FNODE first, then its top DIRBLK, then the entries.
// Each move comes before the checks of the moved structure, so that these see its present address.
KXRESULT ReadDirSteps(u32 h, u8* ptr, FNODE* f, u32 expectedParent, const HOLDER& holder) {
    // Only HpfsCheckDirs passes the superblock as holder, and that marks the root.
    const bool root = holder.sector == HPFS_SUPER_SECTOR;
    if (Moving() && !gMoverFixOnly)
        if (KXRESULT r = MoveFnode(h, f, ptr, holder)) return r;
    const u32 sector = Get32(ptr, 0);
    // The root is its own parent, wherever it went.
    if (root) expectedParent = sector;
    if (KXRESULT r = Visit(sector)) return r;
    if (Get32(f->b, FN_SIG) != FNODE_SIGNATURE) {
        dprintf("Fnode at sector %lu has no FNODE signature\n", static_cast<unsigned long>(sector));
        return HPFS_ERR_NOT_DIR;
    }
    if (KXRESULT r = CheckAlloc(sector, 1)) return r;
    if (KXRESULT r = Claim(sector, 1, "directory fnode")) return r;
    // A missing directory flag is tolerated only in an FNODE that names itself as parent; in
    // others it ends the walk.
    if (!f->b[FN_DIR_FLAG]) {
        dprintf("Fnode at sector %lu should be flagged as DIR\n", static_cast<unsigned long>(sector));
        if (Get32(f->b, FN_PARENT) != sector) return HPFS_ERR_NOT_DIR;
        dprintf("  fnode with wrong flag is root -- probably trashed by CHKDSK!\n");
    }
    if (Get32(f->b, FN_PARENT) != expectedParent) {
        if (!Moving()) return HPFS_ERR_PARENT;
        Put32(f->b, FN_PARENT, expectedParent);
        if (KXRESULT r = HotFixedWrite(h, sector, f->b, 1)) return r;
    }
    // HPFS_NONE as size limits the check to the attribute and access-control lists, since a
    // directory's allocation header leads to its DIRBLK and not to file data.
    if (KXRESULT r = HpfsValidateFnode(h, f, HPFS_NONE, sector)) return r;
    ALBLK_VIEW header = FnodeAlblk(f);
    if (header.Nodes() || header.Used() < 1) return HPFS_ERR_DIR_NODE;
    u8* topPtr = header.Entry(0) + 8;
    DIRBLK* d = nullptr;
    if (KXRESULT r = HpfsDirblkRead(h, Get32(topPtr, 0), &d)) return r;
    HpfsStats.dirblkSects += DIRBLK_SECTORS;
    KXRESULT r = KX_OK;
    // The pointer to the top DIRBLK lies in the FNODE, so the FNODE's image is the holder here,
    // not the caller's.
    if (Moving() && !gMoverFixOnly) r = MoveDirblk(h, d, topPtr, HOLDER{sector, 1, f->b}, root);
    const u32 top = Get32(topPtr, 0);
    if (r == KX_OK) r = HpfsValidateDirblk(h, sector, top, d);
    FNODE_LIST list;
    if (r == KX_OK) r = ReadAllFnodes(h, d, &list);
    if (r == KX_OK) r = ScanDir(h, d, top, list, sector, 0);
    HpfsDirblkFree(&d);
    return r;
}

// Counts and traces a directory and bounds the nesting around ReadDirSteps. The root runs at depth
// 1, so 256 nested levels are walked and the next one fails with HPFS_ERR_PATH. depth is lowered
// again on every path that raised it.
KXRESULT ReadDir(u32 h, u8* ptr, FNODE* f, u32 expectedParent, const HOLDER& holder) {
    if (gWalk.options & HCD_TRACE_DIRS) dprintf("Dir: %s\n", gWalk.path);
    ++HpfsStats.dirs;
    ++HpfsStats.dirsSeen;
    if (int answer = Tick(true)) return static_cast<KXRESULT>(answer);
    if (++gWalk.depth > HPFS_MAX_DEPTH) {
        --gWalk.depth;
        return HPFS_ERR_PATH;
    }
    KXRESULT r = ReadDirSteps(h, ptr, f, expectedParent, holder);
    --gWalk.depth;
    // An error passes up through each enclosing ReadDir, so the trace lists the paths from the
    // failing directory back to the root. A cancelled walk is not traced.
    if (r && r != KX_ERR_CANCELLED) dprintf("\n  Error in Dir: %s\n", gWalk.path);
    return r;
}

}  // namespace

KXRESULT WriteHolder(u32 h, const HOLDER& holder) { return HotFixedWrite(h, holder.sector, holder.image, holder.sectors); }

// Starts the walk at the root, whose pointer lies in the superblock image. The counts seen so far
// are reported even when the walk fails.
KXRESULT HpfsCheckDirs(u32 h, u32, check_progress_info_tag* progress) {
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    HpfsStats.countdown5 = 5;
    HpfsStats.countdown150 = 150;
    if (Moving()) {
        if (gVisited.map) kxFreeMemory(&gVisited.map);
        // The extra byte covers a sector count that is no multiple of 8: 1001 sectors need bits up
        // to byte 125, and 126 bytes are allocated.
        if (kxGetMemory(gWalk.n / 8 + 1, &gVisited.map) != KX_OK) return KX_ERR_NO_MEMORY;
        std::memset(gVisited.map, 0, gWalk.n / 8 + 1);
    }
    u8* rootPtr = HpfsVars.super + SB_ROOT_FNODE;
    FNODE root;
    KXRESULT r = HotFixedRead(h, Get32(rootPtr, 0), root.b, 1);
    if (r) r = HPFS_ERR_DIR_READ;
    if (r == KX_OK) r = ReadDir(h, rootPtr, &root, Get32(rootPtr, 0), HOLDER{HPFS_SUPER_SECTOR, 1, HpfsVars.super});
    // The bitmaps are updated only after the whole walk has succeeded.
    if (r == KX_OK && Moving()) r = UpdateBitmaps(h);
    if (r == KX_OK) scope.Done();
    progress->dirsSeen = HpfsStats.dirsSeen;
    progress->filesSeen = HpfsStats.filesSeen;
    if (gVisited.map) kxFreeMemory(&gVisited.map);
    return r;
}
