// Growing and shrinking a file's chain, and linking clusters into chains.
#include "core/kxdebug.h"
#include "fat/fat_blocks.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"
#include "fat_chain.h"

void FatFreeChain(FAT_VOLUME* v, u32 start) {
    u32 c = start;
    for (u32 steps = 0; v->IsDataClust(c) && steps <= v->vars->clusters; ++steps) {
        u32 raw = v->vars->fat->GetNextCluster(c);
        if (raw == 0) break;
        v->vars->fat->SetNextCluster(c, 0, 0);
        c = raw;
    }
}

u32 FatChainAt(FAT_VOLUME* v, u32 start, u32 idx) {
    u32 c = v->IsDataClust(start) ? start : 0;
    for (u32 i = 0; c && i < idx; ++i) c = v->NextChainClust(c);
    return c;
}

void FatNewChain(FAT_VOLUME* v, u32 c) { v->vars->fat->SetNextCluster(c, FAT_EOC, 1); }

int FAT_VOLUME::LinkClust(u32 a, u32 b) {
    if (!vars || !vars->fat || !IsDataClust(a) || !IsDataClust(b) || a == b) return KX_ERR_BAD_ARGUMENT;
    vars->fat->SetNextCluster(b, vars->fat->GetNextCluster(a), 0);
    vars->fat->SetNextCluster(a, b, 0);
    return KX_OK;
}

int FAT_VOLUME::LinkNewClust(u32 a, u32* added) {
    if (added) *added = 0;
    if (!vars || !IsDataClust(a)) return KX_ERR_BAD_ARGUMENT;
    u32 c = vars->SelectFreeClust(a);
    if (c == 0) return FAT_ERR_NO_FREE_CLUSTER;
    if (int r = LinkClust(a, c)) return r;
    if (added) *added = c;
    return KX_OK;
}

int FAT_VOLUME::ResizeChain(FAT_FILE* f, u32 s, bool* chainChanged) {
    *chainChanged = false;
    if (!f || !vars || !vars->fat) return KX_ERR_BAD_ARGUMENT;
    if (!f->IsPlainFile()) return FAT_ERR_NOT_A_FILE;
    u32 c = bytesPerClust;
    u32 need = static_cast<u32>((u64{s} + c - 1) / c);
    u32 have = static_cast<u32>((u64{f->entry.GetSize()} + c - 1) / c);
    u32 start = GetStartClust(&f->entry);
    if (have && !IsDataClust(start)) return FAT_ERR_BAD_CLUSTER;
    if (have == 0 && need > 0 && start != 0) {
        // An empty file that still holds clusters starts afresh.
        FatFreeChain(this, start);
        SetStartClust(&f->entry, 0);
        start = 0;
        *chainChanged = true;
    }
    if (need != have) *chainChanged = true;
    if (need > have) {
        u32 last = have ? FatChainAt(this, start, have - 1) : 0;
        if (have && !last) return FAT_ERR_SEEK;  // the chain ends before its size says
        u32 oldLast = last;
        for (u32 i = have; i < need; ++i) {
            u32 n = vars->SelectFreeClust(last ? last : 2);
            if (n == 0) {
                // Give back what this call took: the FAT on disk never saw it.
                if (oldLast) {
                    FatFreeChain(this, NextChainClust(oldLast));
                    vars->fat->SetNextCluster(oldLast, FAT_EOC, 0);
                } else if (last) {
                    FatFreeChain(this, GetStartClust(&f->entry));
                    SetStartClust(&f->entry, 0);
                }
                f->clustIdx = FAT_FILE_BAD_INDEX;
                return FAT_ERR_NO_FREE_CLUSTER;
            }
            if (!last) {
                FatNewChain(this, n);
                SetStartClust(&f->entry, n);
                f->curClust = n;
                f->clustIdx = 0;
            } else {
                LinkClust(last, n);
            }
            last = n;
        }
    } else if (need < have) {
        if (need == 0) {
            FatFreeChain(this, start);
            SetStartClust(&f->entry, 0);
        } else {
            u32 keep = FatChainAt(this, start, need - 1);
            if (!keep) return FAT_ERR_SEEK;
            FatFreeChain(this, NextChainClust(keep));
            vars->fat->SetNextCluster(keep, FAT_EOC, 0);
        }
    }
    // The position is found again from the start on the next seek.
    f->clustIdx = FAT_FILE_BAD_INDEX;
    f->curClust = GetStartClust(&f->entry);
    if (f->pos > s) f->pos = s;
    f->entry.SetSize(s);
    return KX_OK;
}

// The entry never names more clusters than its chain holds: a file grows in
// the FAT before its size, shrinks in its size before the FAT, each flushed
// before the other. A cut between leaves a chain longer than the size, with
// every byte the size covers intact.
int FAT_VOLUME::SetFileSize(FAT_FILE* f, u32 s) {
    const bool grows = f && s > f->entry.GetSize();
    bool chainChanged = false;
    if (int r = ResizeChain(f, s, &chainChanged)) return r;
    if (chainChanged && grows) {
        if (int r = WriteFat(0)) return r;
        if (int r = Flush()) return r;
    }
    if (int r = FileUpdateDirEntry(f)) return r;
    if (chainChanged && !grows) {
        if (int r = Flush()) return r;
        if (int r = WriteFat(0)) return r;
    }
    if (int r = Seek(f, f->pos)) {
        dprintf("SetFileSize: position %u not found again (kxRet == %lu)\n", f->pos, static_cast<unsigned long>(r));
    }
    return KX_OK;
}
