// An FNODE's allocation tree built from a file's runs, as shallow as their
// number allows: up to 8 leaves in the FNODE, else ALSECs of 40 leaves under
// levels of 60 nodes, up to 12 nodes in the FNODE.
#pragma once

#include <vector>

#include "core/kxtypes.h"
#include "hpfs/hpfs_disk.h"

struct HPFS_LEAF {
    u32 logical;
    u32 count;
    u32 disk;
};

struct ALLOC_TREE_IO {
    KXRESULT (*alloc)(void* ctx, u32* sector);  // one sector for an ALSEC
    KXRESULT (*write)(void* ctx, u32 sector, const ALSEC& alsec);
    void* ctx;
};

// The header of f is replaced; the ALSECs are written through io. The
// FNODE itself is left for the caller to write.
KXRESULT BuildAllocTree(const std::vector<HPFS_LEAF>& leaves, FNODE* f, u32 fnodeSector, const ALLOC_TREE_IO& io);
