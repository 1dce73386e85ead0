// Our volumes as Linux's own HPFS driver sees them, in strict mode: the
// format mounts read-only and read-write, a tree Linux writes reads back
// through our reader byte for byte, and our check finds it clean.
#include "hpfs/hpfs_disk.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_resize.h"
#include "hpfs_fixture.h"
#include "hpfs_tree_fixture.h"

namespace hpfstest {
namespace {

class HpfsLinux : public HpfsDisk {
protected:
    // Boots Linux once over disk 1 (the library closed meanwhile); the
    // script's mount point is $M.
    testsupport::UmlResult Linux(const std::string& script, std::vector<testsupport::UmlDisk> disks = {}) {
        Close();
        if (disks.empty()) disks = {{img, true}};
        const std::string prelude = "M=$WORK/mnt; mkdir -p $M\n";
        testsupport::UmlResult r = testsupport::run_uml(disks, prelude + script, tmp.path() / "uml");
        EXPECT_TRUE(r.finished) << r.problem << "\n" << r.output;
        EXPECT_EQ(testsupport::uml_driver_errors(r), "") << r.output;
        return r;
    }
};

TEST_F(HpfsLinux, FormatMountsStrictlyAndATreeLinuxWritesReadsBackAndChecksClean) {
    ASSERT_EQ(testsupport::uml_missing(), "") << "the HPFS checks need Linux's driver";
    partition_info_tag* pi = Formatted(13 * 16065 - 63, "LINUXTREE");
    ASSERT_NE(pi, nullptr);
    const fs::path src = tmp.path() / "src";
    MakeTree(src, TreeShape{2000, 40, 25, 12, {1 << 20, 5 * 1000 * 1000 + 7}});
    const std::string s = src.string();
    testsupport::UmlResult r = Linux(
        "mount -t hpfs -o ro,check=strict /dev/ubda1 $M && ls -a $M && umount $M && echo RO-OK\n"
        "mount -t hpfs -o rw,check=strict /dev/ubda1 $M && cp -r " + s + "/. $M/ && umount $M && echo RW-OK\n"
        "mount -t hpfs -o ro,check=strict /dev/ubda1 $M && diff -r " + s + " $M && echo SAME\n"
        "umount $M\n");
    EXPECT_NE(r.output.find("RO-OK"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("RW-OK"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("SAME"), std::string::npos) << r.output;
    pi = Reopen();
    ASSERT_NE(pi, nullptr);
    hpfs_chkdsk_tag stats{};
    EXPECT_EQ(kxHpfsCheckDisk(pi, &stats), KX_OK);
    EXPECT_EQ(HpfsStats.identifiedSects, HpfsStats.totalSects);
    EXPECT_GT(stats.files, 2000u);
    ExpectSameTree(pi, src);
}

// The strict mount, the tree compared byte for byte, for each disk.
std::string VerifyLines(const std::vector<std::string>& devices, const fs::path& expected) {
    std::string s;
    for (const auto& d : devices)
        s += "mount -t hpfs -o ro,check=strict " + d + " $M && diff -r " + expected.string() + " $M && echo SAME-" + d +
             "; umount $M\n";
    return s;
}

TEST_F(HpfsLinux, ShrinkAndGrowKeepAFragmentedLinuxTreeByteForByte) {
    ASSERT_EQ(testsupport::uml_missing(), "") << "the HPFS checks need Linux's driver";
    constexpr std::uint32_t full = 13 * 16065 - 63, small = 8 * 16065 - 63;
    partition_info_tag* pi = Formatted(full, "RESIZE");
    ASSERT_NE(pi, nullptr);
    const fs::path first = tmp.path() / "first", second = tmp.path() / "second", expected = tmp.path() / "expected";
    MakeTree(first, TreeShape{1200, 30, 20, 6, {3 << 20, 7 << 20}});
    fs::create_directories(second);
    for (int i = 0; i < 4; ++i) testsupport::write_file(second / ("late" + std::to_string(i) + ".bin"), Pattern((5 << 20) + i * 777, 900 + i));
    const std::string fill = FragmentedFill(first, second, expected);
    testsupport::UmlResult r = Linux("mount -t hpfs -o rw,check=strict /dev/ubda1 $M && " + fill + " && umount $M && echo FILLED\n");
    ASSERT_NE(r.output.find("FILLED"), std::string::npos) << r.output;

    pi = Reopen();
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(kxHpfsCheckDisk(pi, nullptr), KX_OK);
    // Linux left data where the shrink cuts off.
    ASSERT_EQ(kxInitHpfsParms(pi), KX_OK);
    ASSERT_LT(CountAvailable(small, full - small), (full & ~3u) - small);
    kxFreeHpfsParms();

    // Too small for what the volume holds: the mover runs out of room part
    // of the way, and leaves a whole volume of the old size.
    Lock(pi);
    std::uint32_t changed = 0;
    EXPECT_EQ(kxResizeHpfs(pi, 2 * 16065 - 63, 0, &changed), HPFS_ERR_NO_ROOM);
    Unlock();
    EXPECT_EQ(Super(SB_SECTS), full & ~3u);
    EXPECT_EQ(kxHpfsCheckDisk(pi, nullptr), KX_OK);
    ExpectSameTree(pi, expected);

    Lock(pi);
    win32::OutputDebugStringCapture(true);
    ASSERT_EQ(kxResizeHpfs(pi, small, 0, &changed), KX_OK) << win32::OutputDebugStringCapture(true);
    Unlock();
    EXPECT_EQ(kxHpfsCheckDisk(pi, nullptr), KX_OK);
    ExpectSameTree(pi, expected);
    Close();
    const fs::path shrunk = tmp.path() / "shrunk.img";
    fs::copy_file(img, shrunk);

    pi = Reopen();
    ASSERT_NE(pi, nullptr);
    Lock(pi);
    ASSERT_EQ(kxResizeHpfs(pi, full, 0, &changed), KX_OK);
    Unlock();
    EXPECT_EQ(kxHpfsCheckDisk(pi, nullptr), KX_OK);
    EXPECT_EQ(EntrySectors(), full);

    r = Linux(VerifyLines({"/dev/ubda1", "/dev/ubdb1"}, expected), {{shrunk, false}, {img, false}});
    EXPECT_NE(r.output.find("SAME-/dev/ubda1"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("SAME-/dev/ubdb1"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace hpfstest
