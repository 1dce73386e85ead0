/*
 * Checks the planner on small ten-cylinder disks: the layouts it refuses, the chain of logical
 * drives, the order of MBR slots, the ARC numbering and the FAT16 type. Expected sectors are
 * written as multiples of C, less or plus the 63-sector track that a table takes. The plans are
 * compared in memory; no image is written.
 */
#include "plan.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "geometry.h"

namespace ntsim {
namespace {

constexpr std::uint32_t C = kCylinderSectors;

// first and count are cylinders, not sectors. The menu fields keep their defaults.
PartitionSpec part(std::uint32_t first, std::uint32_t count, FsKind fs = FsKind::fat16, bool windows = false) {
    return {first, count, fs, "VOL", windows};
}

TEST(Plan, RefusesLayoutsNtCouldNotMake) {
    struct Case {
        const char* what;
        DiskSpec disk;
    };
    // Only the exception's type is checked, not its message, so a new case should break just the
    // rule it names; otherwise it could pass because of another one. In the second case the four
    // primaries fill the MBR before the extended partition, which is entered after the loop, finds
    // no slot.
    const Case cases[] = {
        {"five primaries", {10, std::nullopt, {part(0, 1), part(1, 1), part(2, 1), part(3, 1), part(4, 1)}}},
        {"four primaries and an extended one",
         {10, ExtendedSpec{5, 2}, {part(0, 1), part(1, 1), part(2, 1), part(3, 1), part(5, 1)}}},
        {"straddles the extended partition", {10, ExtendedSpec{4, 4}, {part(3, 2)}}},
        {"first logical drive after free space", {10, ExtendedSpec{4, 4}, {part(5, 1)}}},
        {"Windows on a logical drive", {10, ExtendedSpec{4, 4}, {part(4, 1, FsKind::fat16, true)}}},
        {"off the disk", {10, std::nullopt, {part(8, 3)}}},
        {"overlapping", {10, std::nullopt, {part(0, 3), part(2, 2)}}},
        {"extended at cylinder 0", {10, ExtendedSpec{0, 4}, {part(0, 1)}}},
        {"empty partition", {10, std::nullopt, {part(2, 0)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(plan_disk(c.disk), std::invalid_argument);
    }
}

TEST(Plan, LogicalDrivesChainFromTheExtendedStart) {
    // The extended partition covers cylinders 2 to 9, with cylinders 3 and 6 left free. The gaps
    // tell a link to the next drive's table apart from one to the end of the current drive.
    const DiskSpec disk{10, ExtendedSpec{2, 8}, {part(0, 2, FsKind::fat16, true), part(2, 1), part(4, 2), part(7, 3)}};
    const DiskPlan plan = plan_disk(disk);
    // An assertion that stops the test, because the loop below indexes tables 1 to 3.
    ASSERT_EQ(plan.tables.size(), 4u);
    EXPECT_EQ(plan.extended_start, 2 * C);
    EXPECT_EQ(plan.extended_count, 8 * C);

    const struct {
        std::uint32_t ebr, data_count, link_relative, link_count;
    } want[] = {{2 * C, C - 63, 2 * C, 2 * C}, {4 * C, 2 * C - 63, 5 * C, 3 * C}, {7 * C, 3 * C - 63, 0, 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Table 0 is the MBR, so the boot records start at index 1.
        const TableSector& t = plan.tables[i + 1];
        EXPECT_EQ(t.lba, want[i].ebr);
        EXPECT_EQ(t.entries[0].relative_start, 63u);
        EXPECT_EQ(t.entries[0].count, want[i].data_count);
        EXPECT_EQ(t.entries[1].type, want[i].link_count ? kTypeExtended : 0);
        EXPECT_EQ(t.entries[1].relative_start, want[i].link_relative);
        EXPECT_EQ(t.entries[1].count, want[i].link_count);
        EXPECT_EQ(t.entries[2].type, 0);
    }
    ASSERT_EQ(plan.volumes.size(), 4u);
    EXPECT_EQ(plan.volumes[0].arc_partition, 1u);
    EXPECT_EQ(plan.volumes[0].hidden_sectors, 63u);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_TRUE(plan.volumes[i].logical);
        // With a single primary, numbered 1, the logical drives get 2, 3 and 4, which here equals
        // the index plus one.
        EXPECT_EQ(plan.volumes[i].arc_partition, i + 1);
        EXPECT_EQ(plan.volumes[i].hidden_sectors, 63u);
        EXPECT_EQ(plan.volumes[i].start, plan.tables[i].lba + 63);
    }
}

TEST(Plan, PrimaryAfterTheExtendedPartitionTakesTheNextSlot) {
    // The second primary lies beyond the extended partition, so the extended entry has to land in
    // slot 1 between the two primaries. The volumes keep disk order instead, with the logical
    // drive at index 1.
    const DiskSpec disk{10, ExtendedSpec{2, 5}, {part(0, 2, FsKind::fat16, true), part(2, 2), part(8, 2, FsKind::ext2)}};
    const DiskPlan plan = plan_disk(disk);
    const auto& mbr = plan.tables[0].entries;
    EXPECT_EQ(mbr[0].absolute_start, 63u);
    EXPECT_EQ(mbr[0].boot, kBootActive);
    EXPECT_EQ(mbr[1].type, kTypeExtended);
    EXPECT_EQ(mbr[1].boot, 0);
    EXPECT_EQ(mbr[2].type, 0x83);
    EXPECT_EQ(mbr[2].absolute_start, 8 * C);
    EXPECT_EQ(mbr[2].count, 2 * C);
    // A primary counts its hidden sectors from the start of the disk, not from a table of its own
    // as a logical drive does.
    EXPECT_EQ(plan.volumes[2].hidden_sectors, 8 * C);
    // Primaries are numbered first, logical drives after them.
    EXPECT_EQ(plan.volumes[0].arc_partition, 1u);
    EXPECT_EQ(plan.volumes[2].arc_partition, 2u);
    EXPECT_EQ(plan.volumes[1].arc_partition, 3u);
}

TEST(Plan, EmptyExtendedPartitionStillHasItsTable) {
    const DiskPlan plan = plan_disk({10, ExtendedSpec{2, 3}, {part(0, 2)}});
    ASSERT_EQ(plan.tables.size(), 2u);
    EXPECT_EQ(plan.tables[1].lba, 2 * C);
    // The second entry must be unused too, as there is no drive to link to.
    for (const auto& e : plan.tables[1].entries) EXPECT_EQ(e.type, 0);
}

TEST(Plan, Fat16TypeFollowsTheSize) {
    EXPECT_EQ(partition_type(FsKind::fat16, 65535), 0x04);
    EXPECT_EQ(partition_type(FsKind::fat16, 65536), 0x06);
}

}  // namespace
}  // namespace ntsim
