// The layout benchmark's parts: the image, the two contenders run in
// processes of their own, the checks after each run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "fat_image.h"

namespace bench {

// A queued FAT layout change of disk 1's partition at `start` (its size,
// cluster size, FAT type), through the builder and the batch executor.
struct OursRequest {
    std::filesystem::path machine;
    std::uint32_t start = 0;
    std::uint32_t sectors = 0;  // the new size; 0 keeps it
    std::uint32_t clusterBytes = 4096;
    std::uint8_t fatType = 3;  // FAT_LIMITS_FAT32
    std::uint32_t rootEntries = 0;
};
// 0 when the operation ran and changed the disk; the seconds Apply took
// (the engine's start and stop left out).
int RunOurs(const OursRequest& q, double* applySeconds);

// libparted's resize of partition 1 of the image to `sectors`.
struct PartedRequest {
    std::string image;
    std::uint32_t start = 0;
    std::uint32_t sectors = 0;
};
int RunParted(const PartedRequest& q);

// A FAT32 layout of `sectors` with clusters of `clusterBytes` as the engine
// lays it out: its clusters (0 when it cannot) and first data sector.
struct Fat32Layout {
    std::uint32_t clusters = 0;
    std::uint32_t firstData = 0;
};
Fat32Layout LayFat32(std::uint32_t sectors, std::uint32_t clusterBytes);
std::uint32_t Fat32Clusters(std::uint32_t sectors, std::uint32_t clusterBytes);
// The engine's default cluster size for a FAT32 volume of `sectors`, made
// larger while it or its shrunk form of `target` sectors cannot be laid out
// with it; 0 when no size up to 64 KiB fits both.
std::uint32_t ClusterBytesFor(std::uint32_t sectors, std::uint32_t target);

// fsync and fdatasync calls of this process so far.
unsigned long SyncCalls();
// A child run's closing line for bench_layout ("syncs=N written=B apply=S
// hwm=K": the bytes this process wrote, its own peak memory in KiB); returns
// `status`.
int ChildReport(int status, double applySeconds);

// After a run on a copy of the image: the partition table names the
// partition at `start` with `sectors`, fsck.fat -n finds the volume clean
// and every file reads back with its hash. The copy is used up (its first
// `start` sectors are cut off). "" when all holds, else what failed.
std::string CheckVolume(const std::filesystem::path& image, std::uint32_t start, std::uint32_t sectors,
                        const ImageVolume& vol, const std::filesystem::path& scratch);

}  // namespace bench
