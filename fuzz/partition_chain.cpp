// The partition tables of a disk: the master boot record and the chain of
// extended boot records walked into the disk's records, the table check,
// its repairs and the recovery of an interrupted layout change. The input
// is the disk's sectors (support/sectors.h).
#include "engine_disk.h"
#include "sectors.h"

#include "core/kxdisk.h"

namespace {

// Room for chains that reach far into the disk; unwritten sectors cost nothing.
constexpr std::uint32_t kCylinders = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::EngineDisk& e = fuzz::EngineDisk::start(kCylinders);
    struct Pass {
        u32 ignore;
        bool fixes;
    };
    // As the engine starts, with the repairs it offers declined and taken,
    // and with table errors ignored (the "IPE" switch).
    for (Pass pass : {Pass{0, false}, Pass{0, true}, Pass{KXF_IGNORE_PT_ERRORS, false}}) {
        e.reset();
        e.bridge().allowFixes = pass.fixes;
        if (size) e.bridge().turn = data[0];
        fuzz::lay_sectors(e.image(), {data, size}, 0, e.sectors());
        e.read_disk(pass.ignore);
        e.require_writes_within(0, 0, true);
    }
    e.reset();
    return 0;
}
