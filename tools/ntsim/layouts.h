// The machines `ntsim create` can make, described in whole cylinders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ntsim {

// ext2 is made with what a Linux beside NT 4.0 had (revision 0); ext2_rev1
// with the late revision 1 features (sparse superblocks, file types);
// ext2_today with today's mke2fs defaults. swap is the old swap format,
// swap_new the one today's mkswap writes. ntfs is NTFS 1.2, made by the
// engine's own formatter. hpfs: made as FAT16, filled, then converted by the
// HPFS engine. boot_manager: the OS/2 Boot Manager's own partition, its
// menu made of the other partitions' menu names.
enum class FsKind { fat12, fat16, fat32, ext2, ext2_rev1, ext2_today, swap, swap_new, ntfs, hpfs, boot_manager };

const char* fs_name(FsKind fs);
bool is_fat(FsKind fs);
bool is_ext2(FsKind fs);
bool is_swap(FsKind fs);

struct PartitionSpec {
    std::uint32_t first_cylinder = 0;
    std::uint32_t cylinders = 0;
    FsKind fs = FsKind::fat16;
    std::string label;
    bool windows = false;  // C:, active, holds the Windows directory and boot.ini
    std::string menu_name = {};  // listed in the Boot Manager's menu under this name when not empty
    bool menu_default = false;
};

struct ExtendedSpec {
    std::uint32_t first_cylinder = 0;
    std::uint32_t cylinders = 0;
};

struct DiskSpec {
    std::uint32_t cylinders = 0;
    std::optional<ExtendedSpec> extended;    // partitions inside it are logical drives
    std::vector<PartitionSpec> partitions;  // in start order
};

struct Layout {
    std::string name;
    std::string summary;
    std::vector<DiskSpec> disks;
};

const std::vector<Layout>& known_layouts();
const Layout* find_layout(std::string_view name);
std::string known_layout_names();  // "empty, fat, mixed, demo, ..."

}  // namespace ntsim
