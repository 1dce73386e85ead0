// The sectors the system structures of a new ext2 file system take, for a
// partition that exists only as a plan: 128-byte inodes, one per 4 KiB,
// every group with its superblock copy, as the engine's own format lays
// them out.
#include "ext2/ext2.h"

u32 ext2CalcGroupLayout(u32 sectors, u32 sectorsPerBlock, u32 files) {
    const u64 b = sectorsPerBlock ? sectorsPerBlock : 2;
    const u64 blocks = sectors / b;
    const u64 perGroup = b * 4096;
    u64 working = blocks;
    for (;;) {
        const u64 groups = (working + perGroup - 1) / perGroup;
        if (groups == 0) return 0xFFFFFFFFu;
        const u64 descriptors = (groups + b * 16 - 1) / (b * 16);
        u64 inodes = (working * b / 8 + groups - 1) / groups;
        if (inodes > b * 4096) inodes = b * 4096;
        u64 tableBlocks = (inodes * 128 + b * 512 - 1) / (b * 512);
        inodes = tableBlocks * b * 4 / 8 * 8;
        tableBlocks = (inodes * 128 + b * 512 - 1) / (b * 512);
        const u64 overhead = descriptors + tableBlocks + 3;
        const u64 rest = working % perGroup;
        if (groups == 1 && rest != 0 && rest < overhead) return 0xFFFFFFFFu;
        if (rest != 0 && rest < overhead + 50) {
            working -= rest;
            continue;
        }
        const u64 total = (groups * overhead + (blocks - working) + (u64{files} + 27) / 2) * b;
        return total > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<u32>(total);
    }
}
