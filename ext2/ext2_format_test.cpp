// A new ext2 file system as the engine's format makes it, judged by
// e2fsck, dumpe2fs, debugfs and blkid.
#include <gtest/gtest.h>

#include "ext2_test_disk.h"

namespace {

using ext2test::Bytes;
using ext2test::Ext2Disk;

class Format : public Ext2Disk {
protected:
    std::string Blkid() {
        return testsupport::run({testsupport::sbin("blkid"), "-p", "-O", std::to_string(std::uint64_t{partStart} * 512),
                                 img.string()})
            .out;
    }
};

TEST_F(Format, AMillionSectors) {
    MakeDisk(1000000, 0x83);
    args.push_back("/IPE");  // a partition that ends inside a cylinder
    partition_info_tag* pi = OpenExt2();
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(ext2Format(pi, "a-label-longer-than-sixteen", 0), KX_OK);
    EXPECT_EQ(pi->fsKind, FS_UNFORMATTED) << "the engine's format sets the kind once the type is written";
    auto check = E2fsck();
    EXPECT_EQ(check.status, 0) << check.out;
    auto d = Dumpe2fs();
    EXPECT_EQ(d["Filesystem revision #"], "0 (original)");
    EXPECT_EQ(d["Block size"], "1024");
    // The library leaves out a last group too short for its own tables.
    EXPECT_EQ(d["Block count"], "499713");
    EXPECT_EQ(d["Reserved block count"], std::to_string(499713 / 20)) << "5 %";
    EXPECT_EQ(d["Filesystem volume name"], "a-label-longer-t");
    auto lf = Debugfs("stat lost+found\n", false);
    EXPECT_NE(lf.out.find("Size: 12288"), std::string::npos) << lf.out;
    for (int ino : {1, 3, 4, 5, 6, 7, 8, 9, 10}) {
        auto t = Debugfs("testi <" + std::to_string(ino) + ">\n", false);
        EXPECT_NE(t.out.find("marked in use"), std::string::npos) << ino << ": " << t.out;
    }
    auto t = Debugfs("testi <11>\n", false);
    EXPECT_NE(t.out.find("marked in use"), std::string::npos) << "lost+found: " << t.out;
    t = Debugfs("testi <12>\n", false);
    EXPECT_NE(t.out.find("not in use"), std::string::npos) << t.out;

    // What the engine says of the new volume is what dumpe2fs says.
    u32 free = 0;
    ASSERT_EQ(ext2EstimateFilesAndFreeSects(pi, &free), KX_OK);
    EXPECT_EQ(free, std::stoull(d["Free blocks"]) * 2);
    EXPECT_EQ(pi->fileEstimate, std::stoull(d["Inode count"]) - std::stoull(d["Free inodes"]));
}

// Over a former FAT volume only the new file system is found.
TEST_F(Format, OverAFormerFatVolume) {
    MakeDisk(ext2test::Cylinders(4), 0x06);
    auto r = MkfsFat({"-F", "16"});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NE(Blkid().find("TYPE=\"vfat\""), std::string::npos);
    partition_info_tag* pi = OpenExt2();
    ASSERT_NE(pi, nullptr);
    char label[] = "fresh";
    ASSERT_EQ(enFormat(pi, FS_EXT2, label, 0), KX_OK);
    EXPECT_EQ(pi->fsKind, FS_EXT2);
    EXPECT_EQ(pi->type, 0x83);
    EXPECT_STREQ(pi->label, "fresh");
    const std::string id = Blkid();
    EXPECT_NE(id.find("TYPE=\"ext2\""), std::string::npos) << id;
    EXPECT_EQ(id.find("vfat"), std::string::npos) << id;
    EXPECT_EQ(id.find("ambivalent"), std::string::npos) << id;
    auto sf = testsupport::run({testsupport::sbin("sfdisk"), "--part-type", img.string(), "1"});
    EXPECT_EQ(sf.out, "83\n");
    auto check = E2fsck();
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(Dumpe2fs()["Filesystem volume name"], "fresh");
}

// With the test, unreadable sectors become listed bad blocks outside every
// file; one in the superblock area stops the format.
TEST_F(Format, BadSectorsFoundByTheTest) {
    MakeDisk(ext2test::Cylinders(2), 0x83);
    const std::uint32_t bad1 = 63 + 20001, bad2 = 63 + 30000;
    partition_info_tag* pi =
        OpenExt2("disk1.read." + std::to_string(bad1) + " = 23\ndisk1.read." + std::to_string(bad2) + " = 23\n");
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(ext2Format(pi, "bad", 1), KX_OK);
    auto list = testsupport::run({testsupport::sbin("dumpe2fs"), "-b", Dev()});
    EXPECT_NE(list.out.find("\n10000\n15000\n"), std::string::npos) << list.out;
    auto check = E2fsck();
    EXPECT_EQ(check.status, 0) << check.out;
    ext2_chkdsk_tag info{};
    ASSERT_EQ(GetExt2Info(pi, &info), KX_OK);
    EXPECT_EQ(info.badSectors, 4u);
}

TEST_F(Format, ABadSuperblockAreaStopsTheFormat) {
    MakeDisk(ext2test::Cylinders(2), 0x83);
    partition_info_tag* pi = OpenExt2("disk1.read." + std::to_string(63 + 3) + " = 23\n");
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(ext2Format(pi, "bad", 1), EXT2_ERR_MISC);
    EXPECT_EQ(Blkid().find("ext2"), std::string::npos) << "nothing of the file system was written";
}

TEST_F(Format, TooSmall) {
    MakeDisk(ext2test::Cylinders(1), 0x83);
    partition_info_tag* pi = OpenExt2();
    ASSERT_NE(pi, nullptr);
    // 16002 sectors hold one group; forty sectors do not.
    pi->sectorCount = 40;
    EXPECT_NE(ext2Format(pi, nullptr, 0), KX_OK);
    EXPECT_EQ(Blkid().find("ext2"), std::string::npos);
}

}  // namespace
