// Files inside an NTFS partition of a machine disk, through libntfs-3g on a
// device that adds the partition's offset: mounted for one call and
// unmounted after it, so nothing is cached while the engine writes the
// volume raw in between.
#pragma once

#include "machine/disk.h"
#include "machine/dos_path.h"
#include "machine/volume_files.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace machine::ntfs {

struct Partition {
    Disk* disk = nullptr;
    std::uint64_t start = 0;  // sectors
    std::uint64_t sectors = 0;
};

// `path` names the entry; its parent must be a folder.
FileStatus stat(const Partition& p, const DosPath& path, DirEntry& entry);
FileStatus read_file(const Partition& p, const DosPath& path, std::vector<std::uint8_t>& data);
// Creates or replaces the file's data; its times become `unix_seconds`.
FileStatus write_file(const Partition& p, const DosPath& path, const std::vector<std::uint8_t>& data,
                      std::int64_t unix_seconds);
FileStatus remove_file(const Partition& p, const DosPath& path);
// Within the volume; a file of the new name is replaced.
FileStatus rename_file(const Partition& p, const DosPath& from, const DosPath& to);
FileStatus list_directory(const Partition& p, const DosPath& path, std::vector<DirEntry>& entries);
FileStatus make_directory(const Partition& p, const DosPath& path);
// The read-only, hidden, system and archive bits (and the folder bit).
FileStatus get_attributes(const Partition& p, const DosPath& path, std::uint8_t& attributes);
FileStatus set_attributes(const Partition& p, const DosPath& path, std::uint8_t attributes);

struct Usage {
    std::uint32_t cluster_bytes = 0;
    std::uint64_t clusters = 0;
    std::uint64_t free_clusters = 0;
    std::string label;
    int major = 0, minor = 0;
};
// What ntfsinfo reports of the volume: size, free space, label, version.
FileStatus usage(const Partition& p, Usage& out);

// The machine's NTFS formatter, the engine's own in a program of its own
// (format_ntfs): $NTSIM_FORMAT_NTFS, else beside the running program, else
// where the build put it.
std::filesystem::path format_program();

}  // namespace machine::ntfs
