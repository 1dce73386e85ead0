/*
 * Builds the registry value front to back in one byte vector. A zeroed header is reserved first,
 * then come the disk count and, for each disk, a short head followed by its partitions in order of
 * start. The header's sizes and offsets are filled in last, since they depend on how much was
 * appended.
 */
#include "disk_information.h"

#include <algorithm>

namespace ntsim {
namespace {

// Little-endian. The bytes must already exist, as nothing is resized here; append makes the room
// first.
void put(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

void append(std::vector<std::uint8_t>& b, std::uint64_t v, int bytes) {
    b.resize(b.size() + static_cast<std::size_t>(bytes));
    put(b, b.size() - static_cast<std::size_t>(bytes), v, bytes);
}

// The types the disk registry describes: those the system may mount, also as
// fault-tolerance members (bit 0x80). FAT32 is among them though NT 4.0 gives
// it no letter.
bool described(std::uint8_t type) {
    // For a member the mask drops bit 0x40 as well, so 0x87 and 0xC7 both count as 0x07.
    const std::uint8_t t = (type & 0x80) ? (type & 0x3F) : type;
    return t == 0x01 || t == 0x04 || t == 0x06 || t == 0x07 || t == 0x0B || t == 0x0C || t == 0x0E;
}

constexpr std::uint32_t kNotFaultTolerant = 4;
constexpr std::uint16_t kNoFtGroup = 0xFFFF;

}  // namespace

std::vector<std::uint8_t> disk_information(const std::vector<RegistryDisk>& disks,
                                           const std::vector<machine::LetteredVolume>& letters) {
    std::vector<std::uint8_t> b(kDiskConfigHeaderBytes, 0);
    append(b, disks.size(), 2);
    append(b, 0, 2);
    for (std::size_t d = 0; d < disks.size(); ++d) {
        std::vector<machine::PartitionEntry> parts;
        for (const auto& e : disks[d].layout.entries)
            if (!e.container && described(e.type)) parts.push_back(e);
        // Table order need not be disk order, and the entries must follow their position on the
        // disk.
        std::stable_sort(parts.begin(), parts.end(), [](const auto& x, const auto& y) { return x.start < y.start; });
        append(b, parts.size(), 2);
        append(b, 0, 2);
        append(b, disks[d].signature, 4);
        for (const auto& p : parts) {
            char letter = 0;
            // Disk number and start sector together identify a volume; without a match the letter
            // stays 0 and the flag after it too.
            for (const auto& v : letters)
                if (v.disk == disks[d].layout.disk && v.start == p.start) letter = v.letter;
            append(b, kNotFaultTolerant, 4);  // FT type
            append(b, 0, 4);                  // FT state: healthy
            append(b, p.start * 512, 8);
            append(b, p.sectors * 512, 8);
            append(b, 0, 8);  // FtLength
            append(b, 0, 8);  // reserved 1 and 2
            append(b, static_cast<std::uint8_t>(letter), 1);
            append(b, letter ? 1 : 0, 1);
            append(b, static_cast<std::uint64_t>(p.nt_number), 2);
            append(b, kNoFtGroup, 2);
            append(b, 0, 2);  // FT member
            append(b, 1, 1);  // modified
            append(b, 0, 3);
        }
    }
    // One disk with one partition gives 4 + 8 + 52 = 64 bytes, so the empty part after it begins
    // at 44 + 64 = 108.
    const std::size_t disk_info_size = b.size() - kDiskConfigHeaderBytes;
    put(b, 0, 3, 4);  // version
    put(b, 12, kDiskConfigHeaderBytes, 4);
    put(b, 16, disk_info_size, 4);
    put(b, 20, kDiskConfigHeaderBytes + disk_info_size, 4);  // FT part: empty
    return b;
}

}  // namespace ntsim
