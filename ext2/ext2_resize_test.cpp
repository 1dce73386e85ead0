// The ext2 resize beside resize2fs on copies of the same volume: inodes and
// blocks in the groups a shrink gives up, groups a grow adds, descriptor
// blocks that take the place of bitmaps and tables; both results clean for
// e2fsck and holding every file as it was.
#include <gtest/gtest.h>

#include "core/kxhandle.h"
#include "core/kxpartedit.h"
#include "ext2_test_disk.h"

namespace {

using ext2test::Bytes;
using ext2test::Cylinders;
using ext2test::Ext2Disk;
namespace fs = std::filesystem;

class Resize : public Ext2Disk {
protected:
    // A volume of `cylinders` whose later groups hold inodes and blocks:
    // the early inode numbers and a filler file keep the files out of the
    // first groups, and go again.
    void MakeLate(std::uint32_t cylinders, const std::vector<std::string>& options, std::uint32_t room = 0,
                  std::uint32_t lateInodes = 0) {
        MakeExt2(Cylinders(cylinders), options, room);
        if (HasFatalFailure()) return;
        Fill(2, 3);
        if (HasFatalFailure()) return;
        const std::size_t filler = std::size_t{Cylinders(cylinders)} * 512 / 3;
        std::string cmds = "write " + HostFile(filler, 1).string() + " filler\n";
        if (lateInodes) cmds += "seti <20> " + std::to_string(lateInodes) + "\n";
        auto r = Debugfs(cmds);
        ASSERT_EQ(r.status, 0) << r.out;
        cmds.clear();
        for (int d = 0; d < 3; ++d) {
            cmds += "mkdir /late" + std::to_string(d) + "\ncd /late" + std::to_string(d) + "\n";
            for (int f = 0; f < 4; ++f)
                cmds += "write " + HostFile(20000 * (f + 1), 10 * d + f).string() + " g" + std::to_string(f) + "\n";
            cmds += "mkdir sub\ncd sub\nwrite " + HostFile(1500, 90 + d).string() + " small\ncd /\n";
        }
        // debugfs links without counting the link.
        cmds += "link /late1/g1 /hard\nsif /late1/g1 links_count 2\nsymlink /soft /late2/g2\n";
        if (lateInodes) cmds += "freei <20> " + std::to_string(lateInodes) + "\n";
        cmds += "rm /filler\n";
        r = Debugfs(cmds);
        ASSERT_EQ(r.status, 0) << r.out;
        auto check = E2fsck();
        ASSERT_EQ(check.status, 0) << check.out;
    }
    // The first and last block of a group's inode table, as dumpe2fs lists it.
    std::pair<std::uint64_t, std::uint64_t> InodeTable(int group) {
        auto groups = testsupport::run({testsupport::sbin("dumpe2fs"), Dev()});
        const std::size_t at = groups.out.find("Group " + std::to_string(group) + ":");
        EXPECT_NE(at, std::string::npos) << groups.out;
        if (at == std::string::npos) return {0, 0};
        const std::size_t table = groups.out.find("Inode table at ", at) + 15;
        const std::size_t dash = groups.out.find('-', table);
        return {std::stoull(groups.out.substr(table)), std::stoull(groups.out.substr(dash + 1))};
    }
    // Inode numbers of the files, as debugfs lists them.
    long long Inode(const std::string& path) {
        auto r = Debugfs("stat " + path + "\n", false);
        const std::size_t at = r.out.find("Inode: ");
        return at == std::string::npos ? -1 : std::stoll(r.out.substr(at + 7));
    }
    // The partition copied out and resized by resize2fs to `blocks`.
    std::string Peer(std::uint64_t blocks) {
        const fs::path part = Extract();
        const fs::path peer = tmp.path() / "peer.img";
        fs::rename(part, peer);
        if (fs::file_size(peer) < blocks * 1024) fs::resize_file(peer, blocks * 1024);
        auto r = testsupport::run({testsupport::sbin("resize2fs"), "-f", peer.string(), std::to_string(blocks)});
        EXPECT_EQ(r.status, 0) << r.out;
        return peer.string();
    }
    KXRESULT Ours(partition_info_tag* pi, std::uint32_t sectors) {
        const std::uint32_t h = Handle(pi);
        EXPECT_EQ(kxLogLock(h), KX_OK);
        const KXRESULT r = ext2Resize(pi, sectors, 0);
        kxLogUnlock(h, 0);
        kxLogClose(h);
        return r;
    }
    // Both results clean and whole.
    void ExpectBoth(const std::string& peer, const std::map<std::string, Bytes>& tree) {
        auto check = E2fsck();
        EXPECT_EQ(check.status, 0) << check.out;
        EXPECT_EQ(check.out.find("? no"), std::string::npos) << check.out;
        auto peerCheck = E2fsck(peer);
        EXPECT_EQ(peerCheck.status, 0) << peerCheck.out;
        EXPECT_TRUE(Tree() == tree) << "our files";
        EXPECT_TRUE(Tree(peer) == tree) << "resize2fs's files";
    }
};

struct ResizeCase {
    const char* name;
    std::vector<std::string> options;
    std::uint32_t cylinders, newCylinders;
    std::uint32_t lateInodes;
};

void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class ResizeBesidePeer : public Resize, public ::testing::WithParamInterface<ResizeCase> {};

TEST_P(ResizeBesidePeer, CleanAndWhole) {
    const ResizeCase& c = GetParam();
    const bool grow = c.newCylinders > c.cylinders;
    MakeLate(c.cylinders, c.options, grow ? Cylinders(c.newCylinders) - Cylinders(c.cylinders) : 0, c.lateInodes);
    if (HasFatalFailure()) return;
    const auto tree = Tree();
    const std::uint32_t sectors = Cylinders(c.newCylinders);
    const std::string peer = Peer(sectors / 2);
    partition_info_tag* pi = OpenExt2();
    ASSERT_NE(pi, nullptr);
    if (!grow) {
        EXPECT_GT(Inode("/late2/sub/small"), 2008 * c.newCylinders) << "an inode the shrink must renumber";
    }
    ASSERT_EQ(Ours(pi, sectors), KX_OK);
    EXPECT_EQ(pi->sectorCount, sectors);
    kxCloseAllHandles();
    ExpectBoth(peer, tree);
    EXPECT_EQ(Dumpe2fs()["Block count"], Dumpe2fs(peer)["Block count"]);
    EXPECT_EQ(Dumpe2fs()["Inode count"], Dumpe2fs(peer)["Inode count"]);
    auto sf = testsupport::run({testsupport::sbin("sfdisk"), "-d", img.string()});
    EXPECT_NE(sf.out.find("size=" + std::string(sectors < 100000 ? "       " : "      ") + std::to_string(sectors)),
              std::string::npos)
        << sf.out;
}

INSTANTIATE_TEST_SUITE_P(
    Ext2, ResizeBesidePeer,
    ::testing::Values(
        // Four groups to two: the inodes and blocks of groups 2 and 3 move.
        ResizeCase{"ShrinkRevision0", ext2test::kRev0, 4, 2, 4500},
        ResizeCase{"ShrinkRevision1", ext2test::kRev1, 4, 2, 4500},
        ResizeCase{"ShrinkToThreeGroups", ext2test::kRev0, 4, 3, 6010},
        // Inodes larger than the 128 bytes the old layout knew move whole.
        ResizeCase{"ShrinkWithLargeInodes", {"-r", "1", "-I", "256", "-O", "none,sparse_super,filetype"}, 4, 2, 4500},
        // Whole groups added, their inode tables zeroed.
        ResizeCase{"GrowRevision0", ext2test::kRev0, 4, 8, 0},
        ResizeCase{"GrowRevision1", ext2test::kRev1, 4, 7, 0},
        // Past 32 groups a second descriptor block takes the place of what
        // follows the first in every group that keeps a copy.
        ResizeCase{"GrowPastADescriptorBlock", ext2test::kRev0, 31, 40, 0},
        ResizeCase{"GrowPastADescriptorBlockSparse", ext2test::kRev1, 31, 40, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Resize, TheSameBlockCountChangesNothing) {
    MakeExt2(Cylinders(4), ext2test::kRev0);
    partition_info_tag* pi = OpenExt2();
    ASSERT_NE(pi, nullptr);
    const std::string before = ImageSum();
    // One sector less is still the same number of blocks.
    EXPECT_EQ(Ours(pi, Cylinders(4) - 1), KX_OK);
    EXPECT_EQ(pi->sectorCount, Cylinders(4));
    EXPECT_EQ(ImageSum(), before);
}

// A file system that already has the size asked for, in a larger entry (a
// run carried on after a cut between the two): only the entry changes.
TEST_F(Resize, AFileSystemAlreadyAtItsSizeGetsItsEntry) {
    MakeExt2(Cylinders(4), ext2test::kRev0);
    Fill(2, 3);
    if (HasFatalFailure()) return;
    auto shrunk = testsupport::run({testsupport::sbin("resize2fs"), "-f", Dev(), std::to_string(Cylinders(2) / 2)});
    ASSERT_EQ(shrunk.status, 0) << shrunk.out;
    const auto tree = Tree();
    partition_info_tag* pi = OpenExt2();
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(Ours(pi, Cylinders(2)), KX_OK);
    EXPECT_EQ(pi->sectorCount, Cylinders(2));
    kxCloseAllHandles();
    auto sf = testsupport::run({testsupport::sbin("sfdisk"), "-d", img.string()});
    EXPECT_NE(sf.out.find("size=       " + std::to_string(Cylinders(2))), std::string::npos) << sf.out;
    auto check = E2fsck();
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_TRUE(Tree() == tree);
}

TEST_F(Resize, BelowTheInodesInUseFailsBeforeAnythingMoves) {
    MakeLate(4, ext2test::kRev0);
    if (HasFatalFailure()) return;
    // Three groups' worth of inodes in use do not fit one group.
    auto r = Debugfs("seti <12> 6000\nssv free_inodes_count 2000\n");
    ASSERT_EQ(r.status, 0) << r.out;
    partition_info_tag* pi = OpenExt2();
    ASSERT_NE(pi, nullptr);
    const std::string before = ImageSum();
    EXPECT_EQ(Ours(pi, Cylinders(1)), EXT2_ERR_NO_SPACE);
    EXPECT_EQ(pi->sectorCount, Cylinders(4));
    EXPECT_EQ(ImageSum(), before);
}

// A last group shorter than its metadata and 50 blocks is left out.
TEST_F(Resize, AShortLastGroupIsLeftOut) {
    MakeLate(4, ext2test::kRev0);
    if (HasFatalFailure()) return;
    const auto tree = Tree();
    partition_info_tag* pi = OpenExt2();
    ASSERT_NE(pi, nullptr);
    const std::uint32_t blocks = 1 + 2 * 8192 + 100;
    ASSERT_EQ(Ours(pi, blocks * 2), KX_OK);
    kxCloseAllHandles();
    EXPECT_EQ(Dumpe2fs()["Block count"], std::to_string(1 + 2 * 8192));
    auto check = E2fsck();
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_TRUE(Tree() == tree);
}

// Listed bad blocks never move: those past the new end leave the list, the
// others stay in it.
TEST_F(Resize, BadBlocksStayAndThosePastTheEndGo) {
    const fs::path list = tmp.path() / "bad.txt";
    const std::string blocks = "5000\n25000\n";
    testsupport::write_file(list, {blocks.begin(), blocks.end()});
    MakeExt2(Cylinders(4), {"-r", "0", "-l", list.string()});
    Fill(2, 3);
    if (HasFatalFailure()) return;
    const auto tree = Tree();
    partition_info_tag* pi = OpenExt2();
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(Ours(pi, Cylinders(2)), KX_OK);
    kxCloseAllHandles();
    auto bad = testsupport::run({testsupport::sbin("dumpe2fs"), "-b", Dev()});
    EXPECT_NE(bad.out.find("\n5000\n"), std::string::npos) << bad.out;
    EXPECT_EQ(bad.out.find("25000"), std::string::npos) << bad.out;
    auto check = E2fsck();
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_TRUE(Tree() == tree);
}

// A write that fails while the new metadata is written in place leaves the
// partition under the marker type with its recovery record, so that nothing
// mounts the mix; the next start of the engine writes the journal again and
// gives the entry its size and type.
TEST_F(Resize, ASwitchCutShortIsFinishedByTheNextStart) {
    MakeLate(31, ext2test::kRev0, Cylinders(40) - Cylinders(31));
    if (HasFatalFailure()) return;
    const auto tree = Tree();
    // Group 1's block bitmap gives way to the second descriptor block and
    // goes behind the inode table.
    const std::uint64_t tableEnd = InodeTable(1).second;
    ASSERT_NE(tableEnd, 0u);
    const fs::path ini = tmp.path() / "machine.ini";
    const Bytes plain = testsupport::read_file(ini);
    partition_info_tag* pi = OpenExt2("disk1.write." + std::to_string(63 + (tableEnd + 1) * 2) + " = 29\n");
    ASSERT_NE(pi, nullptr);
    EXPECT_NE(Ours(pi, Cylinders(40)), KX_OK);
    EXPECT_TRUE(pi->flags & PI_HIDDEN_RECOVERABLE);
    kxCloseAllHandles();
    auto type = [&] { return testsupport::read_bytes(img, 0x1BE + 4, 1)[0]; };
    EXPECT_EQ(type(), PT_TYPE_RECOVERABLE);
    kxLibClose();
    opened = false;
    EXPECT_NE(E2fsck().status, 0) << "the mix the marker type keeps from use";

    testsupport::write_file(ini, plain);
    pi = OpenExt2();
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(enRecoverInterrupted(), KX_OK);
    EXPECT_FALSE(pi->flags & PI_HIDDEN_RECOVERABLE);
    EXPECT_EQ(pi->sectorCount, Cylinders(40));
    // Still ext2 to the engine: a batch run cut in this resize takes the
    // partition for the operation's result.
    EXPECT_EQ(pi->fsKind, FS_EXT2);
    kxCloseAllHandles();
    EXPECT_EQ(type(), 0x83);
    auto check = E2fsck();
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_TRUE(Tree() == tree);
    EXPECT_EQ(Dumpe2fs()["Block count"], std::to_string(Cylinders(40) / 2));
}

// A resize that fails before its switch leaves the old volume as it was:
// its copies went to blocks the old volume does not use, nothing else
// reached the disk.
TEST_F(Resize, AFailureBeforeTheSwitchLeavesTheOldVolumeWhole) {
    MakeLate(4, ext2test::kRev0, 0, 4500);
    if (HasFatalFailure()) return;
    const auto tree = Tree();
    // The inode scan reads group 2's table after the blocks were copied.
    const std::uint64_t first = InodeTable(2).first;
    ASSERT_NE(first, 0u);
    const std::string before = ImageSum();
    partition_info_tag* pi = OpenExt2("disk1.read." + std::to_string(63 + first * 2) + " = 23\n");
    ASSERT_NE(pi, nullptr);
    EXPECT_NE(Ours(pi, Cylinders(2)), KX_OK);
    EXPECT_FALSE(pi->flags & PI_HIDDEN_RECOVERABLE);
    EXPECT_EQ(pi->sectorCount, Cylinders(4));
    kxCloseAllHandles();
    EXPECT_NE(ImageSum(), before) << "the copies were written";
    auto check = E2fsck();
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(Dumpe2fs()["Filesystem state"], "clean");
    EXPECT_EQ(Dumpe2fs()["Block count"], std::to_string(Cylinders(4) / 2));
    EXPECT_TRUE(Tree() == tree);
}

}  // namespace
