// Files inside the file systems of the machine's lettered volumes, reached
// through independent implementations, so the engine's own code is checked
// against them: mtools on the partition's byte range of the disk image for
// FAT12 and FAT16, libntfs-3g on the partition for NTFS, as NT 4.0's drivers
// served them; FAT32, HPFS and others have no file access. Nothing is cached
// between calls: the engine rewrites the volumes raw in between. Writes to a
// read-only disk (19), to a locked volume (108) or to a file with the
// read-only attribute (5) are refused; an NTFS volume libntfs-3g cannot
// mount is unrecognised (1005).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace machine {

class Machine;

struct FileStatus {
    std::uint32_t code = 0;  // 0, or the system error NT gives for the case
    std::string message;     // what went wrong, for people
    bool ok() const { return code == 0; }
};

struct DirEntry {
    std::string name;        // the long name, else the short one
    std::string short_name;  // 8.3, upper case ("BOOT.INI")
    bool directory = false;
    std::uint64_t size = 0;
};

// FAT attribute bits.
inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrHidden = 0x02;
inline constexpr std::uint8_t kAttrSystem = 0x04;
inline constexpr std::uint8_t kAttrDirectory = 0x10;  // reported, never set
inline constexpr std::uint8_t kAttrArchive = 0x20;

class VolumeFiles;

// A file opened for writing: the data go to a private temporary file and reach
// the volume on close(). Dropped without close(), nothing is written.
class StagedFile {
public:
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    FileStatus write(const void* data, std::size_t size);
    FileStatus close();
    // The same, but the change is left for the next flush of its disk (a
    // FAT volume's; an NTFS one syncs as close does): VolumeFiles::sync.
    FileStatus close_unsynced();

private:
    friend class VolumeFiles;
    StagedFile(VolumeFiles& owner, std::string path, std::string temp, int fd)
        : owner_(owner), path_(std::move(path)), temp_(std::move(temp)), fd_(fd) {}
    void discard();

    VolumeFiles& owner_;
    std::string path_;
    std::string temp_;
    int fd_ = -1;
    bool sync_ = true;
};

class VolumeFiles {
public:
    explicit VolumeFiles(Machine& m) : machine_(m) {}

    FileStatus read_file(const std::string& path, std::vector<std::uint8_t>& data);
    // Creates or replaces the whole file.
    FileStatus write_file(const std::string& path, const std::vector<std::uint8_t>& data);
    FileStatus open_for_write(const std::string& path, std::unique_ptr<StagedFile>& out);
    FileStatus remove_file(const std::string& path);
    // Renames a file within its volume, replacing a file of the new name
    // (not a folder, not a read-only file): only directory entries change.
    FileStatus rename_file(const std::string& from, const std::string& to);
    FileStatus exists(const std::string& path, bool& found);
    FileStatus stat(const std::string& path, DirEntry& entry);
    FileStatus list_directory(const std::string& path, std::vector<DirEntry>& entries);
    FileStatus make_directory(const std::string& path);
    FileStatus get_attributes(const std::string& path, std::uint8_t& attributes);
    // Sets the read-only, hidden, system and archive bits to those of `attributes`.
    FileStatus set_attributes(const std::string& path, std::uint8_t attributes);
    // The disk of `path`'s volume flushed: what close_unsynced left there
    // becomes durable.
    FileStatus sync(const std::string& path);

private:
    friend class StagedFile;
    struct Target;
    FileStatus resolve(const std::string& path, bool for_write, Target& t);
    FileStatus commit(const std::string& path, const std::string& temp, bool sync);
    // A change of the volume is one write of the machine's power line.
    void power_point(const std::string& what);
    FileStatus changed(const Target& t);
    FileStatus changed(const Target& t, FileStatus s);

    Machine& machine_;
};

}  // namespace machine
