// The drive letters a boot gives: the machine's own walk of a disk's
// partition tables (MBR, extended chain, NT's partition numbers), the
// boot-time layer's reading of the NT disk registry's "Information" value
// for that disk's signature, and the letters that both make. The input is a
// 2-byte length, the value, then the disk's sectors (support/sectors.h).
// Whatever the input, no letter goes to two volumes, every letter is a
// drive letter, and a layout read again keeps its partition numbers.
#include "sectors.h"

#include "machine/drive_letters.h"
#include "machine/memory_image.h"
#include "machine/partition_table.h"
#include "platform/ntapi/boot.h"

#include <cstdio>
#include <cstdlib>
#include <set>

namespace {

constexpr std::uint64_t kDiskSectors = 512 * 255 * 63;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "boot_letters: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t blobSize = std::min<std::size_t>(data[0] | data[1] << 8, size - 2);
    std::span<const std::uint8_t> blob(data + 2, blobSize), sectors(data + 2 + blobSize, size - 2 - blobSize);
    static machine::MemoryImage image(kDiskSectors);
    image.reset();
    fuzz::lay_sectors(image, sectors, 0, kDiskSectors);
    const machine::SectorReader read = [](std::uint64_t s, std::uint8_t* buf) {
        image.read(s, 1, buf);
        return true;
    };
    machine::DiskLayout layout = machine::read_layout(0, kDiskSectors, read);
    std::uint8_t mbr[512];
    image.read(0, 1, mbr);
    const std::uint32_t signature = mbr[440] | mbr[441] << 8 | mbr[442] << 16 | std::uint32_t{mbr[443]} << 24;
    const machine::FixedLetters fixed = nt::sim::registry_letters(blob, {{0, signature}, {1, signature ^ 1}});
    for (const auto& [ref, letter] : fixed)
        if ((ref.disk != 0 && ref.disk != 1) || (letter != 0 && (letter < 'C' || letter > 'Z')))
            fail("the disk registry gave a letter that is none, or to a disk that is not there");
    std::set<char> seen;
    for (const machine::LetteredVolume& v : machine::assign_drive_letters({layout}, fixed))
        if (v.letter < 'A' || v.letter > 'Z' || !seen.insert(v.letter).second)
            fail("a letter is no drive letter or went to two volumes");
    machine::DiskLayout again = machine::read_layout(0, kDiskSectors, read);
    machine::keep_partition_numbers(layout, again);
    for (std::size_t i = 0; i < layout.entries.size() && i < again.entries.size(); ++i)
        if (again.entries[i].nt_number != layout.entries[i].nt_number) fail("the same tables changed a number");
    return 0;
}
