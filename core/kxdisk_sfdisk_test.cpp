// The tables the engine reads, checked against sfdisk's reading of the same
// images: every record made from a table entry (links and free space aside).
#include <regex>
#include <set>
#include <tuple>

#include "diskfixture.h"
#include "kxtest_engine.h"

namespace kxtest {
namespace {

using Entry3 = std::tuple<u64, u64, unsigned>;  // start, size, type

// A set makes the comparison independent of the order in which either side lists the partitions.
// The id stays 0 when the output has none.
struct SfdiskView {
    std::set<Entry3> partitions;
    u32 id = 0;
};

// Picks the values out of the JSON text with regular expressions instead of a parser, so it relies
// on start, size and type following each other in that order. Start and size are decimal, while
// type and id are hexadecimal.
SfdiskView Sfdisk(const std::filesystem::path& image) {
    testsupport::RunResult r = testsupport::run({testsupport::sbin("sfdisk"), "--json", image.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    SfdiskView v;
    std::smatch m;
    if (std::regex_search(r.out, m, std::regex("\"id\": \"0x([0-9a-f]+)\"")))
        v.id = static_cast<u32>(std::stoul(m[1], nullptr, 16));
    std::regex part("\"start\": ([0-9]+),\\s*\"size\": ([0-9]+),\\s*\"type\": \"([0-9a-f]+)\"");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), part); it != std::sregex_iterator(); ++it)
        v.partitions.insert({std::stoull((*it)[1]), std::stoull((*it)[2]),
                             static_cast<unsigned>(std::stoul((*it)[3], nullptr, 16))});
    return v;
}

// Walks the partition chain of one disk and keeps the records that sfdisk can be expected to list
// too.
std::set<Entry3> EngineEntries(const disk_info_tag* di) {
    std::set<Entry3> out;
    for (partition_info_tag* p = di->firstPi; p; p = p->next)
        if (!kxIsFree(p) && !kxIsLink(p)) out.insert({p->startSector, p->sectorCount, p->type});
    return out;
}

// Builds a disk with primaries and a chain of three logical partitions, then compares both
// readings of it and of the system disk.
TEST_F(EngineTest, TablesAgreeWithSfdisk) {
    Image sys = systemDisk();
    Image img = image(1, 64);
    img.table(0, {{0x06, S, 2 * C - S}, {0x05, 2 * C, 20 * C}, {0x83, 30 * C, 4 * C}});
    // The disk signature is stored little-endian at offset 440, so these four bytes read as
    // 0x12345678.
    img.poke(0, 440, {0x78, 0x56, 0x34, 0x12});
    // Link entries count from the start of the extended partition at 2 * C: the link 3 * C leads
    // to the table at 5 * C, and 8 * C in that one leads to the table at 10 * C, which has no link
    // and ends the chain.
    img.table(2 * C, {{0x06, S, 2 * C - S}, {0x05, 3 * C, 2 * C}}, 2 * C, 2 * C);
    img.table(5 * C, {{0x0B, S, 2 * C - S}, {0x05, 8 * C, 3 * C}}, 5 * C, 2 * C);
    img.table(10 * C, {{0x07, S, 3 * C - S}}, 10 * C);
    ASSERT_EQ(open({fixed(0, sys), fixed(1, img)}), KX_OK);
    for (int n : {0, 1}) {
        SfdiskView v = Sfdisk(tmp.path() / disk(n));
        EXPECT_EQ(EngineEntries(GetDi(n)), v.partitions) << "disk " << n;
        EXPECT_EQ(GetDi(n)->diskSignature, v.id);
    }
    EXPECT_EQ(GetDi(1)->diskSignature, 0x12345678u);
}

// Repeats the comparison on a generated machine whose partitions were really formatted, so file
// system detection can be checked as well.
TEST_F(EngineTest, MixedMachineAgreesWithSfdisk) {
    std::filesystem::path m = tmp.path() / "mixed";
    testsupport::make_machine(m, "mixed");
    if (!std::filesystem::exists(m / "machine.ini")) GTEST_SKIP() << "ntsim create made no machine";
    testsupport::use_machine(m);
    // The win32 layer is reset after the machine is chosen and before the library opens, so that
    // nothing from the fixture's earlier machine is carried over.
    win32::ResetForTests();
    argv.clear();
    // The pointers refer into the strings of args, which must therefore stay unchanged while the
    // engine holds the list.
    for (auto& a : args) argv.push_back(a.data());
    kxSetEngineArgs(static_cast<int>(argv.size()), argv.data());
    opened = true;
    ASSERT_EQ(kxLibOpen(), KX_OK) << InspectLogCapture(false);
    int disks = 0;
    for (disk_info_tag* di = diFirst; di; di = di->next, ++disks) {
        std::filesystem::path img = m / ("disks/disk" + std::to_string(di->diskNumber) + ".img");
        SfdiskView v = Sfdisk(img);
        EXPECT_EQ(EngineEntries(di), v.partitions) << img;
        EXPECT_EQ(di->diskSignature, v.id) << img;
        // Every FAT volume made by mkfs.fat is seen as formatted.
        for (partition_info_tag* p = di->firstPi; p; p = p->next)
            if (p->type == 0x01 || p->type == 0x06 || p->type == 0x0B || p->type == 0x0C) {
                EXPECT_TRUE(p->fsKind == FS_FAT || p->fsKind == FS_FAT32) << p->startSector;
            }
    }
    // Guards against an empty disk chain, with which the loop above would pass without checking
    // anything.
    EXPECT_EQ(disks, 2);
    EXPECT_EQ(kxFindPartFromDL('C')->disk->diskNumber, 0);
}

}  // namespace
}  // namespace kxtest
