// The root directory across a layout change: copied into a cluster chain
// while a FAT12/16 volume becomes FAT32, copied back into a fixed root on
// the way back, and packed to its front before it shrinks.
#include <cstring>

#include "core/kxdebug.h"
#include "fat/fat_blocks.h"
#include "fat/fat_dir.h"
#include "fat_geometry_internal.h"

// Works on directories as flat lists of sectors, so one counter and one packer serve both the
// fixed root and a cluster chain. FatChainSectors turns a chain into such a list, and gives up
// with an error once it has followed more links than the volume has clusters, which stops a looped
// chain. CreateDynamicRoot leaves a marker entry in the first slot of the fixed root, and
// FatDynamicRootClust reads the chain's start back from it. CreateStaticRoot and
// CompactDynamicRoot find their chain through vars->rootClust instead.
int FatChainSectors(FAT_VOLUME* v, u32 first, std::vector<u32>* out) {
    out->clear();
    FAT_VARS* vars = v->vars;
    if (!vars || !vars->IsDataClust(first)) return FAT_ERR_BAD_CLUSTER;
    u32 left = vars->clusters;
    for (u32 c = first; c != 0; c = v->NextChainClust(c)) {
        if (left-- == 0) return FAT_ERR_BAD_CLUSTER;
        const u32 s = vars->ClustToSect(c);
        for (u32 i = 0; i < vars->sectsPerClust; ++i) out->push_back(s + i);
    }
    return KX_OK;
}

// Counts the slots in front of the end mark, deleted ones included, because the copies keep every
// slot at its place. Without an end mark all slots of the list count.
int FatCountDirSlots(FAT_VOLUME* v, const std::vector<u32>& sectors, u32* out) {
    *out = 0;
    const u32 bps = v->BytesPerSector(), per = bps / FAT_DIRENTRY_SIZE;
    std::vector<u8> buf(bps);
    for (u32 s : sectors) {
        if (int r = v->ReadSects(s, 1, buf.data())) return r;
        for (u32 i = 0; i < per; ++i) {
            if (FatEntryAt(buf.data(), i)->IsEnd()) return KX_OK;
            ++*out;
        }
    }
    return KX_OK;
}

// Packs in place with one sector of input and one of output, keeping the order of the live
// entries, so long-name slots stay in front of their short entry.
int FatCompactDir(FAT_VOLUME* v, const std::vector<u32>& sectors) {
    const u32 bps = v->BytesPerSector(), per = bps / FAT_DIRENTRY_SIZE;
    std::vector<u8> in(bps), out(bps, 0);
    u32 written = 0, filled = 0;
    bool end = false;
    for (u32 k = 0; k < sectors.size() && !end; ++k) {
        if (int r = v->ReadSects(sectors[k], 1, in.data())) return r;
        for (u32 i = 0; i < per; ++i) {
            const FAT_DIRENTRY* e = FatEntryAt(in.data(), i);
            if (e->IsEnd()) {
                end = true;
                break;
            }
            if (e->IsDeleted()) continue;
            std::memcpy(out.data() + filled * FAT_DIRENTRY_SIZE, e, FAT_DIRENTRY_SIZE);
            if (++filled == per) {
                // written <= k: the sector written has been read already.
                if (int r = v->WriteSects(sectors[written++], 1, out.data())) return r;
                std::memset(out.data(), 0, bps);
                filled = 0;
            }
        }
    }
    // Writes the partly filled sector first, then zeros over the rest, or stale entries would stay
    // behind the packed ones. With 16 slots a sector, 40 live entries fill two sectors, put 8 in
    // the third and clear the others.
    for (; written < sectors.size(); ++written) {
        if (int r = v->WriteSects(sectors[written], 1, out.data())) return r;
        std::memset(out.data(), 0, bps);
    }
    return KX_OK;
}

// KX_OK with *out at 0 means that the first slot holds no marker, so callers have to test both.
int FatDynamicRootClust(FAT_VOLUME* v, u32* out) {
    *out = 0;
    FAT_VARS* vars = v->vars;
    if (!vars || vars->fatType == FAT_TYPE_32) return KX_ERR_BAD_ARGUMENT;
    std::vector<u8> buf(v->BytesPerSector());
    if (int r = v->ReadSects(vars->FirstRootSect(), 1, buf.data())) return r;
    const FAT_DIRENTRY* e = FatEntryAt(buf.data(), 0);
    if (std::memcmp(e->name, FAT_DYN_ROOT_NAME, FAT_NAME_LEN) == 0 && e->attr == FAT_ATTR_DIR) *out = e->GetLow();
    return KX_OK;
}

int FAT_VOLUME::CreateDynamicRoot(u32* firstClust) {
    if (!firstClust) return KX_ERR_BAD_ARGUMENT;
    *firstClust = 0;
    if (!vars || !vars->fat || vars->fatType == FAT_TYPE_32) return KX_ERR_BAD_ARGUMENT;
    u32 n = 0;
    if (int r = CountRootEntries(&n)) return r;
    const u32 bps = BytesPerSector(), spc = vars->sectsPerClust;
    const u32 used = (n * FAT_DIRENTRY_SIZE + bps - 1) / bps;
    // Rounds up to whole clusters: with 512-byte sectors and 4 per cluster, 100 slots need 7
    // sectors and copy becomes 8.
    u32 copy = (used + spc - 1) / spc * spc;
    // A chain filled to its last byte would hold no end mark.
    if (copy == used && (n * FAT_DIRENTRY_SIZE) % bps == 0) copy += spc;

    u32 cur = vars->SelectFreeClust(2);
    if (cur == 0) return FAT_ERR_NO_FREE_CLUSTER;
    vars->fat->SetNextCluster(cur, FAT_EOC, 1);
    *firstClust = cur;
    std::vector<u8> buf(bps);
    for (u32 i = 0, idx = 0; i < copy; ++i, ++idx) {
        // A further cluster is linked only when another sector is due, so the chain gets no unused
        // tail.
        if (idx == spc) {
            if (int r = LinkNewClust(cur, &cur)) return r;
            idx = 0;
        }
        if (i < used) {
            if (int r = ReadSects(vars->FirstRootSect() + i, 1, buf.data())) return r;
        } else {
            std::memset(buf.data(), 0, bps);
        }
        if (int r = WriteSects(vars->ClustToSect(cur) + idx, 1, buf.data())) return r;
    }
    if (protectFat) vars->fat->SetNextCluster(0, 2, 0);
    if (int r = UpdateFat()) return r;

    // The fixed root is overwritten only from here on, after the copy and the FAT that links it
    // are written.
    std::memset(buf.data(), 0, bps);
    for (u32 i = 1; i < vars->GetRootSects(); ++i)
        if (int r = WriteSects(vars->FirstRootSect() + i, 1, buf.data())) return r;
    // The buffer is still zero, so the slot after the marker acts as the end mark.
    FAT_DIRENTRY* e = FatEntryAt(buf.data(), 0);
    std::memcpy(e->name, FAT_DYN_ROOT_NAME, FAT_NAME_LEN);
    e->attr = FAT_ATTR_DIR;
    // 16 bits hold any cluster number here, as FAT32 was refused above.
    e->SetLow(static_cast<u16>(*firstClust));
    int r = WriteSects(vars->FirstRootSect(), 1, buf.data());
    delete dirTable;
    dirTable = nullptr;
    return r;
}

// Expects vars to describe the FAT12/16 layout already, while rootClust still names the chain to
// copy.
int FAT_VOLUME::CreateStaticRoot() {
    if (!vars || !vars->fat || vars->fatType == FAT_TYPE_32) return KX_ERR_BAD_ARGUMENT;
    std::vector<u32> chain;
    if (int r = FatChainSectors(this, vars->rootClust, &chain)) return r;
    u32 n = 0;
    if (int r = FatCountDirSlots(this, chain, &n)) return r;
    const u32 bps = BytesPerSector(), used = (n * FAT_DIRENTRY_SIZE + bps - 1) / bps;
    // Checked before the first write, so a root that is too small leaves both directories as they
    // were.
    if (vars->GetRootSects() < used) {
        dprintf("Static root is too small\n");
        return FAT_ERR_ROOT_FULL;
    }
    std::vector<u8> buf(bps);
    for (u32 i = 0; i < vars->GetRootSects(); ++i) {
        if (i < used) {
            if (int r = ReadSects(chain[i], 1, buf.data())) return r;
        } else {
            std::memset(buf.data(), 0, bps);
        }
        if (int r = WriteSects(vars->FirstRootSect() + i, 1, buf.data())) return r;
    }
    u32 left = vars->clusters;
    for (u32 c = vars->rootClust; c != 0 && left-- > 0;) {
        // The link has to be read before the entry is freed, which overwrites it.
        const u32 next = NextChainClust(c);
        vars->fat->SetNextCluster(c, FAT_FREE, 0);
        c = next;
    }
    return KX_OK;
}

int FAT_VOLUME::CompactStaticRoot() {
    if (!vars) return KX_ERR_BAD_ARGUMENT;
    if (vars->fatType == FAT_TYPE_32) return FAT_ERR_CLUSTER_RANGE;
    std::vector<u32> sectors;
    // 512 root entries at 16 a sector give 32 sectors.
    const u32 count = vars->rootEntries / (BytesPerSector() / FAT_DIRENTRY_SIZE);
    for (u32 i = 0; i < count; ++i) sectors.push_back(vars->FirstRootSect() + i);
    return FatCompactDir(this, sectors);
}

// The chain keeps its length: clusters emptied by the packing are zeroed, not freed.
int FAT_VOLUME::CompactDynamicRoot() {
    if (!vars) return KX_ERR_BAD_ARGUMENT;
    if (vars->fatType != FAT_TYPE_32) return FAT_ERR_CLUSTER_RANGE;
    std::vector<u32> sectors;
    if (int r = FatChainSectors(this, vars->rootClust, &sectors)) return r;
    return FatCompactDir(this, sectors);
}
