// The engine over one disk held in memory, started once per process: each
// input resets the disk, lays its sectors and reads the disk into the
// engine's records afresh, at the cost of the sectors it touches.
#pragma once

#include "core/kxdisk.h"
#include "core/kxpart.h"
#include "core/uibridge.h"
#include "machine/memory_image.h"

#include <cstdint>
#include <memory>
#include <span>

namespace fuzz {

inline constexpr std::uint32_t kHeads = 255, kSectorsPerTrack = 63;
inline constexpr std::uint32_t kCylinderSectors = kHeads * kSectorsPerTrack;

// Answers the engine's questions without a person: progress never cancels;
// a fix is declined, or, when fixes are allowed, every kind of repair is
// chosen in turn from the input's first byte on.
class QuietBridge : public UIBRIDGE {
public:
    bool allowFixes = false;
    unsigned turn = 0;
    int GetFixOption(int code, u32 severity, int argCount, u32 arg1, u32 arg2, u32* values, u32 valueCount,
                     u32* chosen) override;
};

class EngineDisk {
public:
    // The engine started over a machine whose disk 0 has `cylinders`
    // cylinders of 255 x 63 sectors.
    static EngineDisk& start(std::uint32_t cylinders);

    machine::MemoryImage& image() { return *image_; }
    std::uint32_t sectors() const { return static_cast<std::uint32_t>(image_->sector_count()); }
    QuietBridge& bridge() { return bridge_; }

    // What the previous input left goes: records, handles, findings; the
    // disk is all zeros again.
    void reset();
    // Disk 0 read into its record and partition chain as the disk library
    // reads it at start; null when the record could not be made.
    disk_info_tag* read_disk(u32 ignore);
    // The disk reset, the input's sectors (sectors.h) laid from sector 0 and
    // read as at start; null as read_disk.
    disk_info_tag* lay_disk(std::span<const std::uint8_t> input);
    // The first partition record (no free space, no table link) at `start`.
    static partition_info_tag* partition_at(disk_info_tag* di, u32 start);

    // Aborts when a device write since the reset reached outside
    // [first, first + count) and outside the table sectors of the disk's
    // chain (and its records' boot sectors, when those may change too).
    void require_writes_within(std::uint64_t first, std::uint64_t count, bool bootSectors = false) const;

private:
    EngineDisk() = default;
    std::shared_ptr<machine::MemoryImage> image_;
    QuietBridge bridge_;
};

// The master boot record with one primary entry, CHS fields as the 255 x 63
// translation gives them.
void write_mbr(machine::MemoryImage& image, std::uint8_t type, std::uint32_t start, std::uint32_t count);

}  // namespace fuzz
