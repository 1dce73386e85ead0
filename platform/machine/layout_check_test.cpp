/*
 * Tests the layout warnings at two levels. The first test builds layouts by hand and compares the
 * complete text, so an extra warning fails as surely as a missing one. The second shortens a real
 * image file, loads the machine from it and looks for the warnings in the description and in the
 * machine-wide list. The numbers in the expected texts all follow from a cylinder of 16065
 * sectors.
 */
#include "machine/describe.h"
#include "machine/layout_check.h"
#include "machine/machine.h"
#include "test_machines.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using machine::PartitionEntry;
using testmachines::kCyl;

// The table sector stays 0, as for an entry of the MBR, and the container flag follows from the
// type, so 0x05 or 0x0F makes an extended partition.
PartitionEntry Primary(std::uint64_t start, std::uint64_t sectors, std::uint8_t type = 0x06) {
    PartitionEntry e;
    e.start = start;
    e.sectors = sectors;
    e.type = type;
    e.container = machine::is_extended_type(type);
    return e;
}

// The type is the default 0x06, so this makes a logical drive and never a chain link.
PartitionEntry Logical(std::uint64_t table, std::uint64_t start, std::uint64_t sectors) {
    PartitionEntry e = Primary(start, sectors);
    e.logical = true;
    e.table_sector = table;
    return e;
}

// Each line gets a newline, so an empty string means no problems at all.
std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

TEST(LayoutProblems, NameWhatNoSystemCouldUse) {
    // Five cylinders make 80325 sectors, the size quoted in the messages below.
    const std::uint64_t disk = 5 * kCyl;
    struct Case {
        const char* name;
        std::vector<PartitionEntry> entries;
        std::string want;
    };
    // Each faulty case is built to break a single rule. The drive before its table, for instance,
    // starts at 16128 and has only 63 sectors, so it stays inside the extended partition (16065 to
    // 48195) and draws no second line.
    const Case cases[] = {
        {"a sound layout", {Primary(63, kCyl - 63), Primary(kCyl, 2 * kCyl, 0x05), Logical(kCyl, kCyl + 63, kCyl - 63)}, ""},
        {"a start of three billion", {Primary(3000000000u, 1000000)},
         "the partition at 3000000000 begins past the end of the disk (80325 sectors)\n"},
        {"an end past the disk", {Primary(63, disk)},
         "the partition at 63 ends at sector 80388, past the end of the disk (80325 sectors)\n"},
        {"a partition over the table", {Primary(0, kCyl)}, "the partition at 0 begins at or before its table at sector 0\n"},
        {"an empty entry", {Primary(63, 0)}, "the partition at 63 has no sectors\n"},
        {"two over one sector", {Primary(63, kCyl), Primary(kCyl, kCyl)},
         "the partition at 63 and the partition at 16065 overlap\n"},
        {"a logical drive outside its extended partition",
         {Primary(kCyl, kCyl, 0x05), Logical(kCyl, kCyl + 63, 2 * kCyl)},
         "the logical drive at 16128 lies outside the extended partition at 16065\n"},
        {"a logical drive before its table", {Primary(kCyl, 2 * kCyl, 0x0F), Logical(2 * kCyl, kCyl + 63, 63)},
         "the logical drive at 16128 begins at or before its table at sector 32130\n"},
        // Only the first is followed; the engine refuses the disk.
        {"two extended partitions", {Primary(63, kCyl - 63), Primary(kCyl, kCyl, 0x05), Primary(2 * kCyl, kCyl, 0x0F)},
         "the extended partition at 32130 is a second one: only the one at 16065 is followed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine::DiskLayout l;
        l.has_table = true;
        l.entries = c.entries;
        EXPECT_EQ(Joined(machine::layout_problems(l, disk)), c.want);
    }
}

// An image cut to two of its five cylinders: its partitions are still shown,
// each one that no longer fits with a line saying so.
TEST(LayoutProblems, ShownForAnImageCutShort) {
    testsupport::TempDir dir;
    testmachines::two_disk_machine(dir.path());
    // The cut must come before the load, which reads the size and the tables. Two cylinders leave
    // 32130 sectors: the extended partition, ending at 48195, starts inside and ends outside, and
    // the partition at 48195 is wholly outside.
    std::filesystem::resize_file(dir.path() / "disks/disk0.img", 2 * kCyl * 512);
    auto m = machine::Machine::load(dir.path());
    std::ostringstream out;
    machine::describe(*m, out);
    const std::string s = out.str();
    for (const char* want : {
             "  warning: the extended partition at 16065 ends at sector 48195, past the end of the disk (32130 sectors)\n",
             "  warning: the partition at 48195 begins past the end of the disk (32130 sectors)\n",
             "  logical chain ends early",
         })
        EXPECT_NE(s.find(want), std::string::npos) << "missing: " << want << "\n" << s;
    const std::string all = Joined(machine::machine_layout_problems(*m));
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix.
    EXPECT_EQ(all.rfind("disk0: ", 0), 0u) << all;
    // The second disk's image was not touched and must draw no warning.
    EXPECT_EQ(all.find("disk1"), std::string::npos) << all;
}

}  // namespace
