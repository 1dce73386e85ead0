// The I/O manager the library reads and writes through: the engine's
// partition handle, one block kept, bounds of the partition kept.
#include <gtest/gtest.h>

#include <cstring>

#include "ext2/ext2_volume.h"
#include "ext2_glue.h"
#include "ext2_test_disk.h"

namespace {

using ext2test::Bytes;
using ext2test::Ext2Disk;

constexpr std::uint32_t SECTORS = ext2test::Cylinders(2);

// Each test starts from a freshly made revision 0 file system with 1024-byte blocks, so a block is
// two sectors throughout. Tests that need a bare channel call OpenChannel themselves, which lets
// them pass a fault script.
class IoManager : public Ext2Disk {
protected:
    void SetUp() override {
        Ext2Disk::SetUp();
        MakeExt2(SECTORS, ext2test::kRev0);
    }
    void TearDown() override {
        // The channel is closed first because its private data points to the volume.
        if (channel) kx_io_manager->close(channel);
        delete volume;
        volume = nullptr;
        Ext2Disk::TearDown();
    }
    // A channel over the partition, as the library opens it.
    void OpenChannel(const std::string& faults = "") {
        partition_info_tag* pi = OpenExt2(faults);
        ASSERT_NE(pi, nullptr);
        volume = new EXT2_VOLUME(pi);
        char* name = nullptr;
        ASSERT_EQ(kx_register(volume, &name), 0);
        ASSERT_EQ(kx_io_manager->open(name, 0, &channel), 0);
        // The name can go at once, since the open channel has its own copy.
        ext2fs_free_mem(&name);
    }
    // A block of the partition rewritten behind the engine's back.
    void Scribble(std::uint32_t block, std::uint8_t value) {
        // The write goes straight to the image file, so a cached block does not notice it. Block
        // 40 lies 80 sectors into the partition.
        testsupport::write_bytes(img, (std::uint64_t{partStart} + block * 2) * 512, Bytes(1024, value));
    }
    Bytes Read(unsigned long block, int count = 1) {
        // The filler differs from the zeros a failed read leaves and from the patterns the tests
        // write, so bytes that were not read stand out.
        Bytes b(static_cast<std::size_t>(count) * 1024, 0xEE);
        EXPECT_EQ(kx_io_manager->read_blk(channel, block, count, b.data()), 0);
        return b;
    }

    EXT2_VOLUME* volume = nullptr;
    io_channel channel = nullptr;
};

TEST_F(IoManager, OnlyTheRegisteredVolumeOpens) {
    OpenChannel();
    io_channel other = nullptr;
    // This is a well-formed name of eight digits that does not belong to the registered volume.
    errcode_t r = kx_io_manager->open("12345678", 0, &other);
    EXPECT_EQ(kx_ext2_err_xlate(r), EXT2_ERR_MISC);
    EXPECT_EQ(kx_ext2_err_xlate(kx_io_manager->open(nullptr, 0, &other)), EXT2_ERR_MISC);
    EXPECT_EQ(other, nullptr);
}

TEST_F(IoManager, OneBlockKept) {
    OpenChannel();
    Scribble(40, 0x11);
    EXPECT_EQ(Read(40), Bytes(1024, 0x11));
    Scribble(40, 0x22);
    EXPECT_EQ(Read(40), Bytes(1024, 0x11)) << "the second read of a block comes from what was kept";

    Bytes mine(1024, 0x33);
    ASSERT_EQ(kx_io_manager->write_blk(channel, 40, 1, mine.data()), 0);
    // The image is read directly to show that the write reached the disk and not just the cache:
    // the partition starts at sector 63 and block 40 is 80 sectors further.
    EXPECT_EQ(testsupport::read_bytes(img, (63 + 80) * 512, 1024), mine);
    Scribble(40, 0x44);
    EXPECT_EQ(Read(40), mine) << "a single-block write keeps what it wrote";

    // The write covers blocks 40 and 41. Were the cache kept, the next read would return 0x33
    // instead of what Scribble puts on the disk.
    Bytes two(2048, 0x55);
    ASSERT_EQ(kx_io_manager->write_blk(channel, 40, 2, two.data()), 0);
    Scribble(40, 0x66);
    EXPECT_EQ(Read(40), Bytes(1024, 0x66)) << "a write of two blocks empties what was kept";

    Scribble(41, 0x77);
    EXPECT_EQ(Read(41), Bytes(1024, 0x77));
    // Two real changes are needed, because setting the size already in use returns early and keeps
    // the cache. The second brings back the block size that Read expects.
    ASSERT_EQ(kx_io_manager->set_blksize(channel, 2048), 0);
    ASSERT_EQ(kx_io_manager->set_blksize(channel, 1024), 0);
    Scribble(41, 0x78);
    EXPECT_EQ(Read(41), Bytes(1024, 0x78)) << "a new block size empties what was kept";
}

TEST_F(IoManager, PartialBlocks) {
    OpenChannel();
    Scribble(7, 0x5A);
    Bytes part(100, 0);
    // A negative count asks for bytes instead of blocks, here the first 100 of block 7.
    ASSERT_EQ(kx_io_manager->read_blk(channel, 7, -100, part.data()), 0);
    EXPECT_EQ(part, Bytes(100, 0x5A));
    // One byte more than a block is the smallest partial request that must be refused.
    Bytes big(1025, 0);
    EXPECT_EQ(kx_ext2_err_xlate(kx_io_manager->read_blk(channel, 7, -1025, big.data())), KX_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kx_ext2_err_xlate(kx_io_manager->write_blk(channel, 7, -1025, big.data())), KX_ERR_BAD_ARGUMENT);

    // A partial write keeps the rest of its block.
    Bytes head(10, 0xA5);
    // The write reads block 7, replaces its first 10 bytes and writes it back whole; the image is
    // then checked at sector 63 + 14.
    ASSERT_EQ(kx_io_manager->write_blk(channel, 7, -10, head.data()), 0);
    Bytes want(1024, 0x5A);
    std::fill(want.begin(), want.begin() + 10, 0xA5);
    EXPECT_EQ(testsupport::read_bytes(img, (63 + 14) * 512, 1024), want);
}

// A block number read off a damaged disk cannot reach past the partition:
// 0x80000001 blocks of two sectors would wrap to sector 2 in 32 bits.
TEST_F(IoManager, BlocksOutsideThePartitionAreRefused) {
    OpenChannel();
    Bytes b(1024, 0xEE);
    EXPECT_EQ(kx_io_manager->read_blk(channel, 0x80000001ul, 1, b.data()), KX_ERR_OUTSIDE_PARTITION);
    EXPECT_EQ(b, Bytes(1024, 0)) << "a failed read leaves zeros";
    // This is the first block past the end. The next case starts on the last whole block but runs
    // one block over, so the end of a request is checked as well as its start.
    EXPECT_EQ(kx_io_manager->read_blk(channel, SECTORS / 2, 1, b.data()), KX_ERR_OUTSIDE_PARTITION);
    Bytes two(2048, 0xEE);
    EXPECT_EQ(kx_io_manager->read_blk(channel, SECTORS / 2 - 1, 2, two.data()), KX_ERR_OUTSIDE_PARTITION);
    // A checksum of the image before and after shows that the refused write changed nothing
    // anywhere on the disk, not just at the block that was named.
    const std::string before = ImageSum();
    EXPECT_EQ(kx_io_manager->write_blk(channel, 0x80000001ul, 1, b.data()), KX_ERR_OUTSIDE_PARTITION);
    EXPECT_EQ(ImageSum(), before);
}

TEST_F(IoManager, ReadErrorsReachTheLibraryAsEngineCodes) {
    // The fault sits on the first sector of block 30, which is sector 60 of a partition starting
    // at 63.
    OpenChannel("disk1.read." + std::to_string(63 + 60) + " = 23\n");
    Bytes b(1024, 0xEE);
    const errcode_t r = kx_io_manager->read_blk(channel, 30, 1, b.data());
    EXPECT_NE(r, 0);
    EXPECT_LT(r, EXT2_ET_BASE) << "an engine code passes the translation unchanged";
    EXPECT_EQ(b, Bytes(1024, 0));
}

// The library itself over the channel: open, a change of the superblock
// written through the partial-block path, close.
TEST_F(IoManager, TheLibraryOpensAndClosesThroughIt) {
    partition_info_tag* pi = OpenExt2();
    ASSERT_NE(pi, nullptr);
    EXT2_VOLUME vol(pi);
    ASSERT_EQ(vol.Init(), KX_OK);
    std::memcpy(vol.FileSystem()->super->s_volume_name, "through", 7);
    // Without this mark the close would not write the changed superblock, and the new label would
    // be lost.
    ext2fs_mark_super_dirty(vol.FileSystem());
    ASSERT_EQ(vol.UnInit(), KX_OK);
    // The result is judged by the separate ext2 tools reading the image, not by the library
    // instance that wrote it.
    EXPECT_EQ(Dumpe2fs()["Filesystem volume name"], "through");
    auto check = E2fsck();
    EXPECT_EQ(check.status, 0) << check.out;
}

}  // namespace
