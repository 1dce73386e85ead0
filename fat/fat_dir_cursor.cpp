/*
 * Steps through a directory by cluster and sector index, reading one sector per call into the
 * caller's buffer. First rewinds both and the step count, so it comes before Next. Next moves
 * along the chain when a cluster's sectors run out; the fixed root, cluster 0, simply ends.
 */
#include "fat_dir_cursor.h"

#include "fat/fat_vars.h"

FAT_DIR_CURSOR::FAT_DIR_CURSOR(FAT_VOLUME* v, u32 dir) : v_(v) {
    if (dir == 0) dir = v->RootDirClust();
    start_ = clust_ = dir;
}

int FAT_DIR_CURSOR::First(u8* sector) {
    clust_ = start_;
    sect_ = 0;
    steps_ = 0;
    u32 lba = Lba();
    if (lba == 0) return FAT_ERR_NOT_FOUND;
    return v_->ReadSects(lba, 1, sector);
}

int FAT_DIR_CURSOR::Next(u8* sector) {
    if (++sect_ >= v_->DirSectsPerPlace(clust_)) {
        if (clust_ == 0) return END;
        u32 next = v_->NextChainClust(clust_);
        if (next == 0) return END;
        // A chain cannot have more links than the volume has clusters, so a higher count means a
        // loop.
        if (++steps_ > v_->vars->clusters) return static_cast<int>(FAT_ERR_BAD_CLUSTER);
        clust_ = next;
        sect_ = 0;
    }
    return v_->ReadSects(Lba(), 1, sector);
}

u8 FatLfnChecksum(const u8* name11) {
    u8 sum = 0;
    for (u32 i = 0; i < FAT_NAME_LEN; ++i) sum = static_cast<u8>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}
