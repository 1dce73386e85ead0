// An HPFS volume that only the second placement round of a shrink can make
// smaller: the directory band reaches past the new end, and the only free
// stretch below it is the FAT's old system area with the hot-fix sectors
// spread over it, one in every eight.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace testsupport {

// Makes the partition at `start` (`count` sectors) of `image` a FAT16 volume
// with a large reserved area, copies the host folder `tree` in together with
// files (written into `tree` too) between holes shorter than the band and
// one that fills the data area up to just below `newCount`, and converts it
// with the program `maker`. "" when the volume
// is as described, else what is not.
std::string make_hpfs_for_a_second_round(const std::filesystem::path& image, std::uint32_t start,
                                         std::uint32_t count, std::uint32_t newCount,
                                         const std::filesystem::path& tree, const std::string& maker);

}  // namespace testsupport
