// The sectors of a disk held in memory instead of an image file, for
// harnesses that run the engine over thousands of disks a second. Sectors
// never written read as zeros; reset() makes every sector zero again at the
// cost of what was written, not of the disk's size.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

namespace machine {

class MemoryImage {
public:
    explicit MemoryImage(std::uint64_t sectors) : sectors_(sectors) {}

    std::uint64_t sector_count() const { return sectors_; }

    void reset();
    // Lays bytes down from a sector on; what passes the end is dropped. Not
    // a device write: writes() does not list it.
    void put(std::uint64_t first, std::span<const std::uint8_t> bytes);

    // Device transfers; the disk has checked the range.
    void read(std::uint64_t first, std::uint64_t count, void* out) const;
    void write(std::uint64_t first, std::uint64_t count, const void* in);

    // The device writes since the last reset, as (first sector, count).
    struct Extent {
        std::uint64_t first;
        std::uint64_t count;
        bool operator==(const Extent&) const = default;
    };
    const std::vector<Extent>& writes() const { return writes_; }

private:
    static constexpr std::uint64_t kChunkSectors = 16;
    using Chunk = std::unique_ptr<std::uint8_t[]>;
    std::uint8_t* chunk_for_write(std::uint64_t index);

    std::uint64_t sectors_;
    std::unordered_map<std::uint64_t, Chunk> chunks_;
    std::vector<Extent> writes_;
};

}  // namespace machine
