/*
 * Computes file-system overheads from sizes alone, with no disk access and no shared state, so
 * calls may come in any order. The NTFS estimate combines the default cluster size and the log
 * size with a bitmap figure. The ext2 one repeats its group layout until the last group is worth
 * keeping.
 */
#include "vmodel/estimates.h"

u32 ntfsDefaultSPC(u32 sectors) {
    if (sectors < 0x100000) return 1;
    if (sectors < 0x200000) return 2;
    if (sectors <= 0x3FFFFF) return 4;
    return 8;
}

// Between the two limits the log is one percent, cut to a multiple of 4096: 209715200 bytes give
// 2097152.
u32 ntfsLogFileSize(u64 volumeBytes) {
    if ((volumeBytes >> 32) != 0 || volumeBytes >= 419470400ull) return 4u << 20;
    if (volumeBytes < 0x6400000ull) return 1u << 20;
    return static_cast<u32>(volumeBytes / 100 / 4096 * 4096);
}

u32 ntfsEstimateFormatSects(u32 sectors, u32 clusterSectors, u32 files) {
    u32 spc = clusterSectors ? clusterSectors : ntfsDefaultSPC(sectors);
    u64 clusters = sectors / spc;
    // The bitmap takes one bit per cluster in whole clusters.
    u64 bitmapSects = ((clusters + 7) / 8 + 511) / 512;
    bitmapSects = (bitmapSects + spc - 1) / spc * spc;
    u64 logSects = ntfsLogFileSize(u64{sectors} * 512) / 512;
    u64 total = bitmapSects + logSects + u64{files} * 3 + 408;
    return total > sectors ? sectors : static_cast<u32>(total);
}

// A started band counts in full: 20000 sectors make two bands, so 28 sectors plus extra.
u32 HpfsBandOverheadSects(u32 sectors, u32 extra) { return extra + (sectors / 16384 + (sectors % 16384 ? 1 : 0)) * 4 + 20; }

namespace {

u32 CeilDiv(u64 a, u64 b) { return static_cast<u32>((a + b - 1) / b); }

}  // namespace

u32 ext2CalcGroupLayout(u32 sectors, u32 spb, u32 files) {
    if (spb == 0) spb = 2;
    const u32 blocks = sectors / spb;
    const u32 perGroup = spb * 4096;
    u32 working = blocks;
    u32 groups = 0, overhead = 0;
    for (;;) {
        groups = CeilDiv(working, perGroup);
        if (groups == 0) return 0xFFFFFFFFu;
        u32 descriptors = CeilDiv(groups, u64{spb} * 16);
        u32 inodes = CeilDiv(u64{working} * spb / 8, groups);
        if (inodes > perGroup) inodes = perGroup;
        u32 tableBlocks = CeilDiv(u64{inodes} * 128, u64{spb} * 512);
        inodes = tableBlocks * spb * 4 / 8 * 8;
        tableBlocks = CeilDiv(u64{inodes} * 128, u64{spb} * 512);
        overhead = descriptors + tableBlocks + 3;
        u32 rest = working % perGroup;
        if (groups == 1 && rest != 0 && rest < overhead) return 0xFFFFFFFFu;
        // A last group too small to be useful is dropped and the layout redone. If it was the only
        // group, working becomes 0 and the next pass returns the too-small marker.
        if (rest != 0 && rest < overhead + 50) {
            working -= rest;
            continue;
        }
        break;
    }
    // Dropped blocks count as occupied. The cap stays one below 0xFFFFFFFF, which is reserved for
    // too small.
    u64 result = (u64{groups} * overhead + (blocks - working) + (u64{files} + 27) / 2) * spb;
    return result > 0xFFFFFFFEull ? 0xFFFFFFFEu : static_cast<u32>(result);
}

std::string LabelFromDisk(const std::string& label) { return label; }
std::string LabelToDisk(const std::string& label) { return label; }
