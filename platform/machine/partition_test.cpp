/*
 * Checks how partitions are read, numbered and given drive letters. The DriveLetters tests load a
 * whole machine with prepared disk images and compare its volumes and layouts with fixed tables.
 * The PartitionWalk tests call read_layout directly on sectors built in memory, which lets them
 * make looping, dangling and unsigned tables.
 */
#include "machine/drive_letters.h"
#include "machine/machine.h"
#include "machine/partition_table.h"
#include "test_machines.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

namespace {

using namespace testmachines;

struct Expected {
    char letter;
    int disk;
    int nt_number;
    std::uint64_t start;
};

// The letter order and the partition numbers differ on purpose: on disk 0 the logical drive gets
// E: with number 3, while the second primary gets F: with number 2.
TEST(DriveLetters, TwoDisksGetLettersAsNt4GivesThem) {
    testsupport::TempDir dir;
    two_disk_machine(dir.path());
    auto m = machine::Machine::load(dir.path());
    // First primaries of each disk, then the logical drives disk by disk, then
    // the other primaries; the ext2, FAT32 and hidden partitions and the
    // removable disk get none.
    // FAT32 has no letter on NT 4.0.
    const Expected want[] = {
        {'C', 0, 1, d0_c.start},  {'D', 1, 1, d1_p1.start}, {'E', 0, 3, d0_l1.start},
        {'F', 0, 2, d0_p3.start}, {'G', 1, 3, d1_p4.start},
    };
    // This must stop the test on a mismatch, since the loop below indexes volumes() by the size of
    // want.
    ASSERT_EQ(m->volumes().size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const auto& v = m->volumes()[i];
        EXPECT_EQ(v.letter, want[i].letter);
        EXPECT_EQ(v.disk, want[i].disk) << v.letter;
        EXPECT_EQ(v.nt_number, want[i].nt_number) << v.letter;
        EXPECT_EQ(v.start, want[i].start) << v.letter;
    }
    ASSERT_NE(m->layout(2), nullptr);  // read, but not lettered
    EXPECT_EQ(m->layout(2)->entries.size(), 1u);
}

TEST(DriveLetters, PartitionNumbersSkipContainersAndCountEveryOtherEntry) {
    testsupport::TempDir dir;
    two_disk_machine(dir.path());
    auto m = machine::Machine::load(dir.path());
    struct Row {
        std::uint64_t start;
        std::uint8_t type;
        bool logical, container;
        int nt;
    };
    // Rows follow the order of the walk: three entries from sector 0, two from the first chained
    // table, one from the second. The containers have number 0 and leave no gap in the count.
    const Row disk0[] = {
        {d0_c.start, 0x06, false, false, 1}, {d0_ext.start, 0x05, false, true, 0},
        {d0_p3.start, 0x01, false, false, 2}, {d0_l1.start, 0x06, true, false, 3},
        {d0_ext.start + kCyl, 0x05, true, true, 0}, {d0_l2.start, 0x83, true, false, 4},
    };
    const auto& e = m->layout(0)->entries;
    ASSERT_EQ(e.size(), std::size(disk0));
    for (std::size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(e[i].start, disk0[i].start) << i;
        EXPECT_EQ(e[i].type, disk0[i].type) << i;
        EXPECT_EQ(e[i].logical, disk0[i].logical) << i;
        EXPECT_EQ(e[i].container, disk0[i].container) << i;
        EXPECT_EQ(e[i].nt_number, disk0[i].nt) << i;
    }
    EXPECT_TRUE(e[0].bootable);
    EXPECT_EQ(e[3].table_sector, d0_ext.start);
    // The link in row 4 starts at the very sector that holds the table of row 5.
    EXPECT_EQ(e[5].table_sector, d0_ext.start + kCyl);
    EXPECT_TRUE(m->layout(0)->chain_note.empty());
}

TEST(DriveLetters, RegistryAssignmentsComeFirst) {
    testsupport::TempDir dir;
    two_disk_machine(dir.path());
    auto m = machine::Machine::load(dir.path());
    // The registry gives disk0's logical drive S: and takes disk1's NTFS letter away.
    m->set_fixed_letters({{{0, d0_l1.start}, 's'}, {{1, d1_p1.start}, 0}, {{1, 12345}, 'T'}});
    // Joins letter and disk number, so one string checks both the assignment and the order of
    // volumes().
    std::string letters;
    for (const auto& v : m->volumes()) letters += std::string(1, v.letter) + std::to_string(v.disk);
    EXPECT_EQ(letters, "C0D0E1S0");  // the other primaries take D: and E:
    // Both the assignment and this lookup use a lower-case letter, while the volume itself reports
    // 'S'.
    EXPECT_EQ(m->volume('s')->start, d0_l1.start);
}

// Partition-table sectors held in memory, for chains that no tool would write.
class Sectors {
public:
    // Writes a table in the layout read_table expects, low byte first. Give it at most four
    // entries: a fifth would start on the signature bytes. The boot byte stays 0, so no entry made
    // here is bootable.
    void table(std::uint64_t at, std::vector<testsupport::TableEntry> entries, bool signature = true) {
        std::array<std::uint8_t, 512> s{};
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::uint8_t* e = s.data() + 0x1BE + 16 * i;
            e[4] = entries[i].type;
            for (int b = 0; b < 4; ++b) {
                e[8 + b] = static_cast<std::uint8_t>(entries[i].rel_start >> (8 * b));
                e[12 + b] = static_cast<std::uint8_t>(entries[i].sectors >> (8 * b));
            }
        }
        if (signature) s[510] = 0x55, s[511] = 0xAA;
        sectors_[at] = s;
    }
    // The reader keeps a pointer to this object, which must outlive it. A sector that was not set
    // reads as zeros and still succeeds, so the walk meets a missing signature there and not a
    // read error.
    machine::SectorReader reader() {
        return [this](std::uint64_t s, std::uint8_t* buf) {
            ++reads_;
            auto it = sectors_.find(s);
            if (it == sectors_.end()) std::fill(buf, buf + 512, 0);
            else std::copy(it->second.begin(), it->second.end(), buf);
            return true;
        };
    }
    // Counts reader calls, so a test can show that a walk ended early.
    int reads_ = 0;

private:
    std::map<std::uint64_t, std::array<std::uint8_t, 512>> sectors_;
};

TEST(PartitionWalk, BadChainsEndTheWalkAndKeepWhatWasRead) {
    struct Case {
        const char* what;
        std::uint32_t second_link;  // relative to the extended partition
        bool second_signed;
        std::size_t drives;
        const char* note;
    } cases[] = {
        {"cycle back to the first table", 0, true, 2, "link back to sector 1000"},
        {"cycle to itself", 500, true, 2, "link back to sector 1500"},
        {"link outside the disk", 9000, true, 2, "outside the disk"},
        {"table without signature", 700, false, 2, "no table at sector 1700"},
    };
    // Sector 0 leads to the table at 1000, whose link of 500 leads to 1500. From there second_link
    // decides: 0 goes back to 1000, 500 to 1500 itself, 9000 to 10000, which is the first sector
    // past the disk, and 700 to the unsigned table at 1700. Both logical drives were read by then,
    // so two remain in each case.
    for (const Case& c : cases) {
        Sectors s;
        s.table(0, {{0x06, 63, 900}, {0x05, 1000, 5000}});
        s.table(1000, {{0x06, 63, 400}, {0x05, 500, 400}});
        if (c.second_link == 500) s.table(1500, {{0x06, 63, 300}, {0x05, 500, 400}});
        else s.table(1500, {{0x06, 63, 300}, {0x05, c.second_link, 100}});
        s.table(1700, {{0x06, 63, 30}}, c.second_signed);
        auto l = machine::read_layout(0, 10000, s.reader());
        std::size_t drives = 0;
        // Leaves out the primary from sector 0 and the links, which are entries too.
        for (const auto& e : l.entries) drives += e.logical && !e.container;
        EXPECT_EQ(drives, c.drives) << c.what;
        EXPECT_NE(l.chain_note.find(c.note), std::string::npos) << c.what << ": " << l.chain_note;
        EXPECT_LT(s.reads_, 10) << c.what;
    }
}

TEST(PartitionWalk, OnlyTheFirstExtendedPartitionIsFollowed) {
    Sectors s;
    s.table(0, {{0x05, 100, 100}, {0x0F, 300, 100}});
    s.table(100, {{0x06, 63, 30}});
    s.table(300, {{0x06, 63, 30}});
    auto l = machine::read_layout(0, 1000, s.reader());
    // Both extended partitions are listed, but just the first adds a drive, at 100 + 63 = 163. It
    // gets number 1 because containers are not counted.
    ASSERT_EQ(l.entries.size(), 3u);
    EXPECT_EQ(l.entries[2].start, 163u);
    EXPECT_EQ(l.entries[2].nt_number, 1);
}

TEST(PartitionWalk, SectorZeroWithoutSignatureHasNoTable) {
    Sectors s;
    // The entry is well formed, so the missing signature alone must make the table be ignored.
    s.table(0, {{0x06, 63, 900}}, false);
    auto l = machine::read_layout(0, 1000, s.reader());
    EXPECT_FALSE(l.has_table);
    EXPECT_TRUE(l.entries.empty());
}

}  // namespace
