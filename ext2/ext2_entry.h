// The volume an entry point makes on its partition record and deletes again.
#pragma once

#include "ext2/ext2_volume.h"

class EXT2_ENTRY {
public:
    explicit EXT2_ENTRY(partition_info_tag* pi) : volume_(pi ? new EXT2_VOLUME(pi) : nullptr) {}
    ~EXT2_ENTRY() { delete volume_; }
    EXT2_ENTRY(const EXT2_ENTRY&) = delete;
    EXT2_ENTRY& operator=(const EXT2_ENTRY&) = delete;

    // 3 when the volume could not be made, else Init's result.
    int Open(u32 superblock = 0, u32 blockSize = 0, int create = 0) {
        if (!volume_) return KX_ERR_NO_MEMORY;
        return volume_->Init(superblock, blockSize, create);
    }
    // The close result, kept only when nothing failed before.
    KXRESULT Close(KXRESULT soFar) {
        const int r = volume_ ? volume_->UnInit() : KX_OK;
        return soFar ? soFar : static_cast<KXRESULT>(r);
    }
    EXT2_VOLUME* operator->() const { return volume_; }
    EXT2_VOLUME* get() const { return volume_; }

private:
    EXT2_VOLUME* volume_;
};
