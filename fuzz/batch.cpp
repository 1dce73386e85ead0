// A batch file as the executor reads it before it runs anything: split into
// lines, each line parsed into its record, then the disk and partition
// configuration it recorded compared with the live disk, which is the first
// disk of ntsim's "mixed" machine (its tables from that target's seed).
#include "engine_disk.h"
#include "sectors.h"

#include "core/prefs.h"
#include "engine/batch_executor.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// The "mixed" machine's disk 0 has 12 cylinders; its batch files say so.
constexpr std::uint32_t kCylinders = 12;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::EngineDisk& e = fuzz::EngineDisk::start(kCylinders);
    std::ifstream f(FUZZ_CORPUS_DIR "/partition_chain/seed-mixed-disk0", std::ios::binary);
    std::vector<std::uint8_t> tables((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (tables.empty()) {
        std::fprintf(stderr, "batch: the tables of the mixed machine are missing from the corpus\n");
        std::abort();
    }
    fuzz::lay_sectors(e.image(), tables, 0, e.sectors());
    e.read_disk(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    KXBatchMgrExec exec;
    PREFERENCES prefs;
    exec.lists.prefsTarget = &prefs;
    KXBatchLineReader reader;
    reader.OpenBytes(data, static_cast<u32>(size));
    if (kxReadBatchLines(&reader, &exec.lists) == KX_OK) exec.CheckDiskConfig();
    exec.PurgeLists();
    return 0;
}
