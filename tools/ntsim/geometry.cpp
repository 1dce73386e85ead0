/*
 * Splits a sector number into cylinder, head and sector, then packs these into the three bytes of
 * a partition table entry.
 */
#include "geometry.h"

namespace ntsim {
namespace {

// The sector byte's top two bits carry cylinder bits 8 and 9: cylinder 1023, sector 1 becomes 0xC1
// and 0xFF.
std::array<std::uint8_t, 3> pack(const Chs& c) {
    return {static_cast<std::uint8_t>(c.head),
            static_cast<std::uint8_t>((c.sector & 0x3F) | ((c.cylinder >> 2) & 0xC0)),
            static_cast<std::uint8_t>(c.cylinder & 0xFF)};
}

}  // namespace

Chs lba_to_chs(std::uint32_t lba) {
    Chs c;
    c.sector = lba % kSectorsPerTrack + 1;
    c.head = (lba / kSectorsPerTrack) % kHeads;
    c.cylinder = lba / kSectorsPerTrack / kHeads;
    return c;
}

std::array<std::uint8_t, 3> pack_begin_chs(std::uint32_t lba) {
    Chs c = lba_to_chs(lba);
    if (c.cylinder > kMaxBiosCylinder) c.cylinder = kMaxBiosCylinder;
    return pack(c);
}

std::array<std::uint8_t, 3> pack_end_chs(std::uint32_t lba) {
    Chs c = lba_to_chs(lba);
    if (c.cylinder > kMaxBiosCylinder) c = {kMaxBiosCylinder, kHeads - 1, kSectorsPerTrack};
    return pack(c);
}

}  // namespace ntsim
