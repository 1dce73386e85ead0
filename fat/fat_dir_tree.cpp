// Whole-tree services: the table of every directory cluster, and clearing
// the extended-attribute handles of every entry.

#include "fat/fat_vars.h"
#include "fat/fat_volume.h"
#include "fat_dir_walk.h"

namespace {

class TABLE_VISITOR : public FAT_WALK_VISITOR {
public:
    TABLE_VISITOR(FAT_DIR_TABLE* t, u32 bytes) : table_(t), bytes_(bytes) {}
    int Sector(u32 cluster, u32, u8* sector) override { return table_->AddDirContents(cluster, sector, bytes_); }
    int Entry(FAT_DIRENTRY*, bool*) override { return KX_OK; }
    // Two directories sharing a cluster: the table could not say whose it is.
    int Revisit(u32) override { return FAT_ERR_CROSS_LINKED; }

private:
    FAT_DIR_TABLE* table_;
    u32 bytes_;
};

class ZERO_EA_VISITOR : public FAT_WALK_VISITOR {
public:
    ZERO_EA_VISITOR(FAT_VOLUME* v) : v_(v) {}
    int Sector(u32, u32 lba, u8* sector) override {
        bool changed = false;
        for (u32 i = 0; i < v_->BytesPerSector() / FAT_DIRENTRY_SIZE; ++i) {
            FAT_DIRENTRY* e = FatEntryAt(sector, i);
            if (e->IsEnd()) break;
            // Label bit: labels and long-name entries, whose bytes there are text.
            if ((e->attr & FAT_ATTR_LABEL) || e->GetHigh() == 0) continue;
            e->SetHigh(0);
            changed = true;
        }
        return changed ? v_->WriteSects(lba, 1, sector) : KX_OK;
    }
    int Entry(FAT_DIRENTRY*, bool*) override { return KX_OK; }

private:
    FAT_VOLUME* v_;
};

}  // namespace

int FAT_VOLUME::BuildDirTable() {
    if (!vars || !vars->fat) return KX_ERR_BAD_ARGUMENT;
    delete dirTable;
    dirTable = new FAT_DIR_TABLE;
    if (!dirTable) return KX_ERR_NO_MEMORY;
    if (int r = dirTable->Init(this)) return r;
    TABLE_VISITOR visitor(dirTable, BytesPerSector());
    return FatWalkTree(this, &visitor);
}

int FAT_VOLUME::ZeroEAs() {
    if (!vars || !vars->fat) return KX_ERR_BAD_ARGUMENT;
    if (vars->fatType == FAT_TYPE_32) return KX_OK;
    ZERO_EA_VISITOR visitor(this);
    return FatWalkTree(this, &visitor);
}
