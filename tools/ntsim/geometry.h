// Disk geometry of the simulated machines and the CHS fields of table entries.
#pragma once

#include <array>
#include <cstdint>

namespace ntsim {

// Every disk uses the translation NT 4.0 saw on disks of these sizes.
inline constexpr std::uint32_t kHeads = 255;
inline constexpr std::uint32_t kSectorsPerTrack = 63;
inline constexpr std::uint32_t kCylinderSectors = kHeads * kSectorsPerTrack;
inline constexpr std::uint32_t kSectorBytes = 512;
inline constexpr std::uint32_t kMaxBiosCylinder = 1023;

struct Chs {
    std::uint32_t cylinder = 0;
    std::uint32_t head = 0;
    std::uint32_t sector = 0;  // 1-based
};

Chs lba_to_chs(std::uint32_t lba);

// The three packed bytes of a table entry. The BIOS cannot address cylinders past 1023,
// so those are written as placeholders: 1023 with the true head and sector at the begin,
// the last addressable sector (1023/254/63) at the end.
std::array<std::uint8_t, 3> pack_begin_chs(std::uint32_t lba);
std::array<std::uint8_t, 3> pack_end_chs(std::uint32_t lba);

}  // namespace ntsim
