// An ext2 volume: the information, label and free-space estimate each open
// it and must not write; then the check with its repairs taken, which may
// write only inside the volume. The input is the volume's sectors at 63
// (support/sectors.h) in a Linux partition of two cylinders.
#include "engine_disk.h"
#include "sectors.h"

#include "engine/enapi.h"
#include "ext2/ext2.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::uint32_t kStart = 63;
constexpr std::uint32_t kCylinders = 4;
constexpr std::uint32_t kSectors = 2 * fuzz::kCylinderSectors - kStart;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::EngineDisk& e = fuzz::EngineDisk::start(kCylinders);
    static const bool linked = (enLinkEngineCalls(), true);
    (void)linked;
    e.reset();
    fuzz::write_mbr(e.image(), 0x83, kStart, kSectors);
    fuzz::lay_sectors(e.image(), {data, size}, kStart, kSectors);
    partition_info_tag* pi = fuzz::EngineDisk::partition_at(e.read_disk(0), kStart);
    if (!pi) {
        std::fprintf(stderr, "fuzz harness: the ext2 partition has no record\n");
        std::abort();
    }
    ext2_chkdsk_tag info{};
    GetExt2Info(pi, &info);
    char label[17] = {};
    ext2GetVolLabel(pi, label);
    u32 freeSectors = 0;
    ext2EstimateFilesAndFreeSects(pi, &freeSectors);
    e.require_writes_within(0, 0);

    e.bridge().allowFixes = true;
    e.bridge().turn = size ? data[size - 1] : 0;
    ext2Check(pi, nullptr);
    e.require_writes_within(kStart, kSectors);
    e.reset();
    return 0;
}
