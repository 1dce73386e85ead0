/*
 * Checks a disk whose sectors live in a MemoryImage, driven through a machine assembled around it.
 * The tests make device calls through disk() and use the image_ they share with that disk to lay
 * bytes down or to see which writes were recorded. SetUp builds a new machine for each test, so no
 * test depends on what another wrote.
 */
#include "machine/disk.h"
#include "machine/error.h"
#include "machine/machine.h"
#include "machine/memory_image.h"
#include "test_machines.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using machine::code::ok;
using Extent = machine::MemoryImage::Extent;

using testmachines::pattern;

// A disk of 40 sectors held in memory, as the fuzz harnesses assemble it.
class MemoryDisk : public testing::Test {
protected:
    void SetUp() override {
        machine::DiskConfig cfg;
        cfg.auto_geometry = false;
        // 5 * 1 * 8 = 40 sectors, the size image_ is made with; with automatic geometry off the
        // two have to be kept in step by hand.
        cfg.geometry = {5, 1, 8};
        std::vector<std::unique_ptr<machine::Disk>> disks;
        disks.push_back(machine::Disk::in_memory(cfg, faults_, image_));
        machine::MachineConfig mc;
        mc.disks.push_back(cfg);
        machine_ = machine::Machine::assemble(mc, std::move(disks));
    }
    machine::Disk& disk() { return *machine_->disk(0); }

    // The read fault sits at sector 30 with code 23, so tests that expect plain reads have to stay
    // clear of that sector.
    std::vector<machine::Fault> faults_{{0, machine::FaultKind::read, 30, 30, 23, 1}};
    std::shared_ptr<machine::MemoryImage> image_ = std::make_shared<machine::MemoryImage>(40);
    std::unique_ptr<machine::Machine> machine_;
};

TEST_F(MemoryDisk, ReadsZerosUntilWrittenAndKeepsWhatIsWrittenAcrossItsChunks) {
    EXPECT_EQ(disk().sector_count(), 40u);
    EXPECT_EQ(disk().geometry().cylinders, 5u);
    // Filled with 0xEE so that the zeros compared below can only have come from the read.
    std::vector<std::uint8_t> buf(20 * 512, 0xEE);
    std::uint32_t done = 0;
    ASSERT_EQ(disk().read(5, 20, buf.data(), done), ok);
    EXPECT_EQ(done, 20u);
    EXPECT_EQ(buf, std::vector<std::uint8_t>(20 * 512, 0));

    auto data = pattern(20, 3);  // sectors 10..29 reach over a chunk boundary
    ASSERT_EQ(disk().write(10, 20, data.data(), done), ok);
    std::vector<std::uint8_t> back(20 * 512);
    ASSERT_EQ(disk().read(10, 20, back.data(), done), ok);
    EXPECT_EQ(back, data);
}

TEST_F(MemoryDisk, ListsDeviceWritesAsExtentsAndForgetsEverythingOnReset) {
    auto data = pattern(4, 9);
    std::uint32_t done = 0;
    image_->put(0, data);  // laid down, not a device write
    ASSERT_EQ(disk().write(2, 2, data.data(), done), ok);
    ASSERT_EQ(disk().write(4, 1, data.data(), done), ok);  // joins the run before it
    ASSERT_EQ(disk().write(20, 1, data.data(), done), ok);
    // Sectors 2 and 3 with 4 right behind them make {2, 3}; sector 20 starts a new extent, and the
    // put at sector 0 is absent.
    EXPECT_EQ(image_->writes(), (std::vector<Extent>{{2, 3}, {20, 1}}));

    image_->reset();
    EXPECT_TRUE(image_->writes().empty());
    std::vector<std::uint8_t> buf(4 * 512, 0xEE);
    ASSERT_EQ(disk().read(0, 4, buf.data(), done), ok);
    EXPECT_EQ(buf, std::vector<std::uint8_t>(4 * 512, 0));
}

TEST_F(MemoryDisk, PutDropsWhatPassesTheEnd) {
    const auto data = pattern(3, 1);
    image_->put(39, data);
    std::vector<std::uint8_t> last(512);
    std::uint32_t done = 0;
    ASSERT_EQ(disk().read(39, 1, last.data(), done), ok);
    // Of the three sectors offered at 39 only the first fits on a disk of 40.
    EXPECT_EQ(last, std::vector<std::uint8_t>(data.begin(), data.begin() + 512));
    image_->put(40, pattern(1, 1));  // wholly past the end: nothing
}

TEST_F(MemoryDisk, KeepsTheDiskRulesFaultsAndTheEnd) {
    std::vector<std::uint8_t> buf(4 * 512);
    std::uint32_t done = 0;
    // Sectors 28 and 29 are read before the fault at 30 stops the call, hence two done.
    EXPECT_EQ(disk().read(28, 4, buf.data(), done), 23u);
    EXPECT_EQ(done, 2u);
    // 38 + 4 passes 40, and the write is refused whole: not even sectors 38 and 39 show up as
    // written.
    EXPECT_EQ(disk().write(38, 4, buf.data(), done), machine::code::sector_not_found);
    EXPECT_TRUE(image_->writes().empty());
}

TEST_F(MemoryDisk, AnAssembledMachineServesNoFilesAndKeepsARestartToItself) {
    EXPECT_TRUE(machine_->folder().empty());
    machine_->request_restart("batch");
    EXPECT_EQ(machine_->pending_restart(), "batch");
    machine_->clear_restart();
    EXPECT_FALSE(machine_->pending_restart());
}

}  // namespace
