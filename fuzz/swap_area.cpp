// A Linux swap area: its signature page read for the information and the
// check, then the area resized to a size the input picks. A resize that
// succeeds on an area that passed the check leaves one that passes it again
// and maps the pages of its new size. The input is two bytes of the new
// size (in pages, from the smallest area on) and the area's sectors
// (support/sectors.h).
#include "engine_disk.h"
#include "sectors.h"

#include "lswap/lswap.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::uint32_t kStart = 63;
// The area ends on the second cylinder; the disk leaves it room to grow.
constexpr std::uint32_t kCylinders = 8;
constexpr std::uint32_t kSectors = 2 * fuzz::kCylinderSectors - kStart;

[[noreturn]] void fail(const char* what, unsigned a, unsigned b) {
    std::fprintf(stderr, "fuzz harness: %s (%u, %u)\n", what, a, b);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    fuzz::EngineDisk& e = fuzz::EngineDisk::start(kCylinders);
    e.reset();
    fuzz::write_mbr(e.image(), 0x82, kStart, kSectors);
    fuzz::lay_sectors(e.image(), {data + 2, size - 2}, kStart, kSectors);
    const u32 newSectors = LSWAP_MIN_SECTORS + (u32{data[0]} | u32{data[1]} << 8) * LSWAP_PAGE_SECTORS;
    partition_info_tag* pi = fuzz::EngineDisk::partition_at(e.read_disk(0), kStart);
    if (!pi) fail("the swap partition has no record", kStart, kSectors);

    lswap_info_tag info{};
    if (GetLswapInfo(pi, &info) == KX_OK &&
        u64{info.usedSectors} + info.badSectors + info.freeSectors > pi->sectorCount)
        fail("the information counts more sectors than the partition has", info.freeSectors, info.badSectors);
    const KXRESULT checked = lswapCheck(pi, &info);
    e.require_writes_within(0, 0);

    const KXRESULT resized = lswapResize(pi, newSectors, 0);
    e.require_writes_within(kStart, newSectors > kSectors ? newSectors : kSectors);
    if (resized == KX_OK) {
        if (pi->sectorCount != newSectors) fail("the partition was not given the new size", pi->sectorCount, newSectors);
        const KXRESULT after = lswapCheck(pi, &info);
        if (checked == KX_OK) {
            if (after != KX_OK) fail("the resized area fails the check", after, newSectors);
            LSWAP_VOLUME v(pi);
            if (v.Init(0) != KX_OK || v.PageCount() != lswapSizeInPages(newSectors))
                fail("the resized area maps other pages than its size", v.PageCount(), lswapSizeInPages(newSectors));
        }
    }
    e.reset();
    return 0;
}
