// Our volumes as Linux's own HPFS driver sees them, in strict mode: the
// format mounts read-only and read-write, a tree Linux writes reads back
// through our reader byte for byte, and our check finds it clean.
#include "hpfs/hpfs_disk.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs_fixture.h"
#include "hpfs_tree_fixture.h"

namespace hpfstest {
namespace {

class HpfsLinux : public HpfsDisk {
protected:
    // Boots Linux once over disk 1 (the library closed meanwhile); the
    // script's mount point is $M.
    testsupport::UmlResult Linux(const std::string& script) {
        Close();
        const std::string prelude = "M=$WORK/mnt; mkdir -p $M\n";
        testsupport::UmlResult r = testsupport::run_uml({{img, true}}, prelude + script, tmp.path() / "uml");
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

}  // namespace
}  // namespace hpfstest
