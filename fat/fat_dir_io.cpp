// Directory places, chains and the sector I/O of the directory and file code.
#include "core/kxhandle.h"
#include "fat/fat_blocks.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

// The high word belongs to the start cluster on every FAT32 volume: counted
// by cluster numbers alone, a FAT32 volume of 65,534 clusters would misread
// files that start above 65,535.
u32 FAT_VOLUME::GetStartClust(const FAT_DIRENTRY* e) const {
    if (e->attr & FAT_ATTR_LABEL) return 0;
    u32 low = e->GetLow();
    if (vars && vars->fatType == FAT_TYPE_32) return (u32{e->GetHigh()} << 16) | low;
    return low;
}

void FAT_VOLUME::SetStartClust(FAT_DIRENTRY* e, u32 cluster) const {
    if (e->attr & FAT_ATTR_LABEL) return;
    e->SetLow(static_cast<u16>(cluster));
    if (vars && vars->fatType == FAT_TYPE_32) e->SetHigh(static_cast<u16>(cluster >> 16));
}

bool FAT_VOLUME::IsFile(const FAT_DIRENTRY* e) {
    return e->InUse() && !(e->attr & (FAT_ATTR_LABEL | FAT_ATTR_DIR));
}

bool FAT_VOLUME::IsDir(const FAT_DIRENTRY* e) { return e->InUse() && (e->attr & FAT_ATTR_DIR) && !e->IsLfn(); }

bool FAT_VOLUME::IsDataClust(u32 c) const { return vars && c >= 2 && c <= vars->GetLastClust(); }

// A link below 2 or past the last cluster is a broken chain; following it
// would read the root or what lies behind the volume.
u32 FAT_VOLUME::NextChainClust(u32 c) const {
    if (!IsDataClust(c) || !vars->fat) return 0;
    u32 next = vars->fat->GetNextCluster(c);
    return IsDataClust(next) ? next : 0;
}

u32 FAT_VOLUME::BytesPerSector() const { return vars && vars->bytesPerSect ? vars->bytesPerSect : SECTOR_SIZE; }

u32 FAT_VOLUME::RootDirClust() const { return vars && vars->fatType == FAT_TYPE_32 ? vars->rootClust : 0; }

u32 FAT_VOLUME::DirSectsPerPlace(u32 cluster) const {
    if (!vars) return 0;
    if (cluster == 0) return vars->fatType == FAT_TYPE_32 ? 0 : vars->GetRootSects();
    return IsDataClust(cluster) ? sectsPerClust : 0;
}

u32 FAT_VOLUME::DirSector(u32 cluster, u32 idx) const {
    if (idx >= DirSectsPerPlace(cluster)) return 0;
    if (cluster == 0) return vars->FirstRootSect() + idx;
    return vars->ClustToSect(cluster) + idx;
}

int FAT_VOLUME::ReadSects(u32 sector, u32 count, void* buf) {
    return static_cast<int>(kxLogRead(handle, sector, buf, count));
}

int FAT_VOLUME::WriteSects(u32 sector, u32 count, const void* buf) {
    // Whatever clustBuf holds may be what is being overwritten.
    if (buf != clustBuf) clustBufClust = 0;
    return static_cast<int>(kxLogWrite(handle, sector, buf, count));
}
