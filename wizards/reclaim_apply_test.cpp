// The reclaim plan carried out on disk 1 of "demo" and applied at once:
// SMALL's clusters are halved, the drives behind it slide together and a
// new FAT partition takes the pooled free space; the outside tools read
// every volume as sound and every file as it was.
#include <gtest/gtest.h>

#include <map>

#include "ext2tools.h"
#include "layout_fixture.h"
#include "wizards/planner.h"

namespace wiztest {
namespace {

class ReclaimApply : public vmtest::ModelTest {
public:
    void SetUp() override {
        Load("demo");
        if (HasFatalFailure()) return;
    }
};

TEST_F(ReclaimApply, HalvedSlidAndCreatedTheToolsAgree) {
    std::map<std::string, std::map<std::string, std::string>> files;
    std::map<std::string, std::vector<std::uint8_t>> home;
    for (const vmtest::Shown& s : vmtest::UsedNodes(*engine)) {
        if (s.disk != 1) continue;
        if (s.code == FS_FAT) files[s.label] = Sums(1, s.start);
        if (s.code == FS_EXT2) home = testsupport::ext2_tree(testsupport::ext2_device(Image(1), s.start), tmp_.path() / "before");
    }
    ASSERT_EQ(files.size(), 3u) << "DATA, SMALL and ARCHIVE";
    ASSERT_FALSE(home.empty());

    u32 largest = 0;
    VLayoutItem* plan = nullptr;
    ASSERT_EQ(engine->GetDrive(1)->PlanReclaim(1, &largest, &plan), KX_OK) << Trace();
    ASSERT_EQ(engine->CanCommitLive(), 1);
    ASSERT_EQ(engine->CommitChanges(), KX_OK) << Trace();
    EXPECT_FALSE(RestartRecorded());

    int fats = 0;
    bool sawHome = false;
    for (const vmtest::Shown& s : vmtest::UsedNodes(*engine)) {
        if (s.disk != 1) continue;
        EXPECT_EQ(entest::SfdiskEntry(Image(1), s.start).size, s.size) << s.label;
        if (s.code == FS_EXT2) {
            const std::string device = testsupport::ext2_device(Image(1), s.start);
            auto check = testsupport::e2fsck(device);
            EXPECT_EQ(check.status, 0) << check.out;
            EXPECT_EQ(testsupport::ext2_tree(device, tmp_.path() / "after"), home);
            sawHome = true;
        }
        if (s.code != FS_FAT) continue;
        ++fats;
        auto fsck = FsckCopy(1, s.start, s.size);
        EXPECT_EQ(fsck.status, 0) << s.label << "\n" << fsck.out;
        if (files.count(s.label)) {
            EXPECT_EQ(Sums(1, s.start), files[s.label]) << s.label;
        }
        if (s.label == "SMALL") {
            auto info = testsupport::run({"minfo", "-i", ImageAt(1, s.start), "::"});
            EXPECT_NE(info.out.find("cluster size: 2 sectors"), std::string::npos) << info.out;
        }
    }
    EXPECT_EQ(fats, 4) << "the new partition beside the three";
    EXPECT_TRUE(sawHome);
}

}  // namespace
}  // namespace wiztest
