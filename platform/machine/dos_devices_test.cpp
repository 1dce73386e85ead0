/*
 * Checks drive letters as links to partition devices on a two-disk machine: how stacked targets
 * cover each other, how partition numbers survive a rewritten table, how a volume lock outlives
 * its letter, and which object names resolve. Each machine test gets a freshly loaded machine, and
 * those that change it do so step by step, so their later checks lean on earlier ones. A last
 * table tests the parsing of partition device names alone.
 */
#include "machine/device_names.h"
#include "machine/machine.h"
#include "test_machines.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace testmachines;
using machine::Machine;

// One word per volume: letter, disk, dot, partition number, so "E0.3 " is E: on partition 3 of
// disk 0. A letter with no volume behind it does not appear.
std::string letters(const Machine& m) {
    std::string s;
    for (const auto& v : m.volumes()) s += std::string(1, v.letter) + std::to_string(v.disk) + "." + std::to_string(v.nt_number) + " ";
    return s;
}

class DosDevices : public ::testing::Test {
protected:
    void SetUp() override {
        two_disk_machine(dir.path());
        m = Machine::load(dir.path());
    }
    testsupport::TempDir dir;
    // Destroyed before dir, which is declared first, so the machine goes before the folder it was
    // loaded from.
    std::unique_ptr<Machine> m;
};

TEST_F(DosDevices, BootLettersAreLinksToPartitionDevices) {
    EXPECT_EQ(m->dos_device('c'), std::vector<std::string>{"\\Device\\Harddisk0\\Partition1"});
    EXPECT_EQ(m->dos_device('G'), std::vector<std::string>{"\\Device\\Harddisk1\\Partition3"});
    EXPECT_TRUE(m->dos_device('H').empty());
}

TEST_F(DosDevices, NewerTargetsCoverOlderOnesUntilRemoved) {
    const std::string c = "\\Device\\Harddisk0\\Partition1";
    const std::string p3 = "\\Device\\Harddisk0\\Partition3";
    const std::string floppy = "\\Device\\Floppy0";
    m->define_dos_device('C', p3);
    EXPECT_EQ(m->volume('C')->start, d0_l1.start);
    m->define_dos_device('c', floppy);
    EXPECT_EQ(m->dos_device('C'), (std::vector<std::string>{floppy, p3, c}));
    EXPECT_EQ(m->volume('C'), nullptr);  // not a partition: no volume behind it

    // Matched without regard to case and taken from the middle of the stack; the floppy name in
    // front keeps covering C:.
    std::string exact = "\\DEVICE\\HARDDISK0\\PARTITION3";
    EXPECT_EQ(m->remove_dos_device('C', &exact), 0u);
    EXPECT_EQ(m->dos_device('C'), (std::vector<std::string>{floppy, c}));
    EXPECT_EQ(m->remove_dos_device('C', nullptr), 0u);
    EXPECT_EQ(m->volume('C')->start, d0_c.start);
    // 2 is file_not_found: this name went in the first removal, and C: itself still has its boot
    // target.
    EXPECT_EQ(m->remove_dos_device('C', &exact), 2u);
    EXPECT_EQ(m->remove_dos_device('C', nullptr), 0u);
    EXPECT_EQ(m->remove_dos_device('C', nullptr), 2u);
    EXPECT_EQ(m->volume('C'), nullptr);
}

TEST_F(DosDevices, WrittenLayoutKeepsNumbersUntilTheNextBoot) {
    const auto img = dir.path() / "disks/disk0.img";
    // The FAT12 primary (Partition2, F:) goes; the logical drives keep 3 and 4.
    testsupport::write_layout(img, {d0_c, d0_ext}, {d0_l1, d0_l2});
    m->layout_written(0);
    // F: has dropped out because no partition carries number 2 now, but its link stays, as the
    // next line shows.
    EXPECT_EQ(letters(*m), "C0.1 D1.1 E0.3 G1.3 ");
    EXPECT_EQ(m->dos_device('F'), std::vector<std::string>{"\\Device\\Harddisk0\\Partition2"});
    EXPECT_EQ(letters(*Machine::load(dir.path())), "C0.1 D1.1 E0.2 F1.3 ");  // a boot numbers and letters afresh
    // A new primary takes the number left free, and F: names it now.
    const Part fresh{0x06, 3 * kCyl + 63, kCyl - 63};
    testsupport::write_layout(img, {d0_c, d0_ext, fresh}, {d0_l1, d0_l2});
    // Numbers 1, 3 and 4 are still held, so the new primary gets 2, which the old F: link already
    // names.
    m->layout_written(0);
    ASSERT_NE(m->volume('F'), nullptr);
    EXPECT_EQ(m->volume('F')->start, fresh.start);
    // A resized logical drive is a new partition to the driver: it takes the
    // lowest number free, which is its own again, not a fifth.
    const Part grown{0x06, d0_l1.start, d0_l1.sectors - 63};
    testsupport::write_layout(img, {d0_c, d0_ext, fresh}, {grown, d0_l2});
    m->layout_written(0);
    // Partitions 1, 2 and 4 keep their numbers, which leaves 3 as the lowest for the changed
    // drive.
    EXPECT_EQ(m->layout(0)->entries[3].nt_number, 3);
    EXPECT_EQ(m->layout(0)->entries[5].nt_number, 4);
    EXPECT_EQ(letters(*m), "C0.1 D1.1 E0.3 F0.2 G1.3 ");
}

TEST_F(DosDevices, LockStaysWithTheVolumeWhenItsLetterChanges) {
    ASSERT_EQ(m->lock_volume('E', 7), 0u);
    ASSERT_EQ(m->remove_dos_device('E', nullptr), 0u);
    // Partition3 is what E: named, so X: reaches the volume that owner 7 has locked.
    m->define_dos_device('X', "\\Device\\Harddisk0\\Partition3");
    EXPECT_TRUE(m->locked('X'));
    EXPECT_EQ(m->lock_volume('X', 8), 5u);
    EXPECT_EQ(m->unlock_volume('E', 8), 158u);  // not the holder
    // E: has no target by now, yet the holder can still release the lock under the letter it was
    // taken with.
    EXPECT_EQ(m->unlock_volume('E', 7), 0u);
    EXPECT_FALSE(m->locked('X'));
    EXPECT_EQ(m->lock_volume('X', 8), 0u);
}

TEST_F(DosDevices, ObjectLinks) {
    struct Case {
        const char* name;
        std::optional<std::string> target;
    };
    // A name resolves only when the whole of it fits: a trailing x, a missing number or two
    // letters before the colon give no link. Prefixes match in any case.
    const Case cases[] = {
        {"\\ArcName\\multi(0)disk(0)rdisk(0)", "\\Device\\Harddisk0\\Partition0"},
        {"\\ArcName\\multi(0)disk(0)rdisk(1)", "\\Device\\Harddisk1\\Partition0"},
        {"\\arcname\\MULTI(0)DISK(0)RDISK(1)PARTITION(4)", "\\Device\\Harddisk1\\Partition4"},
        {"\\ArcName\\multi(0)disk(0)rdisk(0)partition(3)", "\\Device\\Harddisk0\\Partition3"},
        {"\\ArcName\\multi(0)disk(0)rdisk(0)partition(5)", std::nullopt},  // no such partition
        {"\\ArcName\\multi(0)disk(0)rdisk(0)partition(0)", std::nullopt},
        {"\\ArcName\\multi(0)disk(0)rdisk(2)", "\\Device\\Harddisk2\\Partition0"},  // removable, BIOS 0x82
        {"\\ArcName\\multi(0)disk(0)rdisk(3)", std::nullopt},
        {"\\ArcName\\multi(0)disk(0)rdisk(0)x", std::nullopt},
        {"\\ArcName\\multi(0)disk(0)rdisk(", std::nullopt},
        {"\\??\\e:", "\\Device\\Harddisk0\\Partition3"},
        {"\\DosDevices\\G:", "\\Device\\Harddisk1\\Partition3"},
        {"\\DosDevices\\H:", std::nullopt},
        {"\\DosDevices\\GG:", std::nullopt},
        {"\\Device\\Harddisk0\\Partition1", std::nullopt},  // a device, not a link
    };
    for (const Case& c : cases) EXPECT_EQ(m->symbolic_link(c.name), c.target) << c.name;
}

TEST(DeviceNames, EveryDigitCounts) {
    struct Case {
        const char* name;
        int disk, number;  // -1: not a partition device
    };
    // The disk number is read whole, so 12 is not cut to 1; missing digits, trailing text and a
    // far too large disk number are refused.
    const Case cases[] = {
        {"\\Device\\Harddisk12\\Partition3", 12, 3},
        {"\\device\\HARDDISK1\\partition10", 1, 10},
        {"\\Device\\Harddisk31\\Partition0", 31, 0},
        {"\\Device\\Harddisk1\\Partition", -1, 0},
        {"\\Device\\Harddisk\\Partition1", -1, 0},
        {"\\Device\\Harddisk1\\Partition1x", -1, 0},
        {"\\Device\\Harddisk1\\Partition1\\", -1, 0},
        {"\\Device\\Harddisk99999\\Partition1", -1, 0},
        {"\\Device\\HarddiskVolume1", -1, 0},
        {"", -1, 0},
    };
    for (const Case& c : cases) {
        auto d = machine::parse_partition_device(c.name);
        if (c.disk < 0) {
            EXPECT_FALSE(d) << c.name;
            continue;
        }
        ASSERT_TRUE(d) << c.name;
        EXPECT_EQ(d->disk, c.disk) << c.name;
        EXPECT_EQ(d->number, c.number) << c.name;
    }
}

}  // namespace
