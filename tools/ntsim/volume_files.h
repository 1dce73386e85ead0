// Fills a new volume: the sample files everywhere, and on the Windows volume
// the Windows and program folders and boot.ini; through mtools on FAT and
// libntfs-3g on NTFS. An ext2 volume gets the sample files through debugfs,
// with a symbolic link and a pipe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machine/disk.h"
#include "machine/dos_path.h"
#include "machine/ntfs_files.h"
#include "plan.h"

namespace ntsim {

// `boot_ini` is empty for volumes other than the Windows one. Throws ToolFailure or
// std::runtime_error.
void populate_fat_volume(const std::filesystem::path& image, const PlannedVolume& volume,
                         const std::string& boot_ini, const std::filesystem::path& scratch);
void populate_ntfs_volume(const std::filesystem::path& image, const PlannedVolume& volume,
                          const std::string& boot_ini);

// Files written into one NTFS volume of an image through libntfs-3g. Throws
// std::runtime_error.
class NtfsVolumeWriter {
public:
    NtfsVolumeWriter(const std::filesystem::path& image, const PlannedVolume& volume);
    // The folder and any missing above it.
    void folders(const machine::DosPath& path);
    // The file, its folders made first.
    void put(const machine::DosPath& path, const std::vector<std::uint8_t>& bytes);
    void attributes(const machine::DosPath& path, std::uint8_t attributes);

private:
    std::unique_ptr<machine::Disk> disk_;
    machine::ntfs::Partition part_;
};
void populate_ext2_volume(const std::filesystem::path& image, const PlannedVolume& volume,
                          const std::filesystem::path& scratch);

}  // namespace ntsim
