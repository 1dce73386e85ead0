// The formatter's volumes as ntfs-3g and libfsntfs see them.
#include <regex>

#include "ntfs/ntfs_estimate.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs_fixture.h"

namespace ntfstest {
namespace {

// Formats volumes of several sizes and checks them from two sides: external NTFS tools read the
// extracted partition, and the engine reopens it and must report the same figures. The
// parameterised test runs once per SizeCase. The second test makes one boot copy at a time
// unreadable and checks that the volume still opens.
struct SizeCase {
    std::string name;
    std::uint32_t sectors;
    std::uint32_t spc;  // forced, 0 = default
    std::uint32_t expectSpc;
};
// Lets a failing case print its name instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const SizeCase& c) { return os << c.name; }

class Format : public NtfsDisk, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(Format, MakesAVersion12VolumeTheToolsAccept) {
    const SizeCase& c = GetParam();
    partition_info_tag* pi = Formatted(c.sectors, "DATA VOL", c.spc);
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(pi->fsKind, FS_NTFS);
    Bytes b0 = Sector(0);
    EXPECT_EQ(b0[BS_SPC], c.expectSpc);
    // The last sector lies behind the clusters and the middle one inside them; both must equal
    // sector 0 byte for byte.
    EXPECT_EQ(Sector(c.sectors - 1), b0);
    EXPECT_EQ(Sector(c.sectors / 2), b0);
    Extract();
    std::string info = ToolOk({"ntfsinfo", "-m", "-f", part.string()});
    EXPECT_NE(info.find("Volume Version: 1.2"), std::string::npos) << info;
    EXPECT_NE(info.find("Volume Name: DATA VOL"), std::string::npos) << info;
    EXPECT_NE(info.find("Cluster Size: " + std::to_string(512 * c.expectSpc)), std::string::npos) << info;
    std::string ls = ToolOk({"ntfsls", "-a", "-s", "-f", part.string()});
    for (const char* name : {"$AttrDef", "$BadClus", "$Bitmap", "$Boot", "$LogFile", "$MFT", "$MFTMirr", "$UpCase",
                             "$Volume", "$Quota"})
        EXPECT_NE(ls.find(name), std::string::npos) << name << "\n" << ls;
    ToolOk({"ntfsfix", "-n", part.string()});
    ToolOk({"ntfsresize", "--check", "-f", part.string()});
    ToolOk({"fsntfsinfo", part.string()});
    // $UpCase holds the table the engine collates by.
    std::string upcase = ToolOk({"ntfscat", "-f", part.string(), "$UpCase"});
    // Fatal on purpose: the loop below indexes into this string, and 65536 characters of two bytes
    // each make 131072.
    ASSERT_EQ(upcase.size(), 131072u);
    // Samples from ASCII, Latin-1, Greek, Cyrillic and the fullwidth forms, rather than the whole
    // table.
    for (u32 ch : {0x61u, 0xE9u, 0x3B1u, 0x430u, 0xFF41u, 0x7Au})
        EXPECT_EQ(kxGetLe16(reinterpret_cast<const u8*>(upcase.data()) + 2 * ch), ntfsUpcaseChar(ch, 1)) << ch;

    // Engine start's figures are ntfs-3g's.
    std::string clusterInfo = ToolOk({"ntfscluster", "-i", "-f", part.string()});
    // The match refers into clusterInfo, which therefore has to be a named string that outlives
    // it.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(clusterInfo, m, std::regex(R"(sectors of free space\s*:\s*(\d+))"))) << clusterInfo;
    u32 files = 0, freeSectors = 0;
    ASSERT_EQ(ntfsEstimateFilesAndFreeSects(pi, &files, &freeSectors), KX_OK);
    EXPECT_EQ(freeSectors, std::stoul(m[1]));
    ASSERT_TRUE(std::regex_search(clusterInfo, m, std::regex(R"(mft records in use\s*:\s*(\d+))")));
    EXPECT_EQ(files, std::stoul(m[1]));
    char16_t label[256] = {};
    ASSERT_EQ(ntfsGetVolLabel(pi, label), KX_OK);
    EXPECT_EQ(std::u16string(label), u"DATA VOL");

    NTFS_VOLUME* v = Volume(pi);
    EXPECT_EQ(v->volInfo.major, 1);
    EXPECT_EQ(v->volInfo.minor, 2);
    // The sixteen system records are all that a fresh volume has.
    EXPECT_EQ(v->GetMftRecords(), 16u);
    // The copy in the middle is not counted as a backup even though it was just compared equal;
    // the one at the end is, with the value 2.
    EXPECT_EQ(v->middleBackup, 0u);
    EXPECT_EQ(v->endBackup, 2u);
}

// 16002 sectors default to one sector per cluster, and 16065 * 66 - 63 = 1060227 sectors, about
// 518 MiB, to two. The forced cases share one size of 80262 sectors, so only the cluster size
// differs between them.
INSTANTIATE_TEST_SUITE_P(SizeClasses, Format,
                         ::testing::Values(SizeCase{"Small", 16002, 0, 1}, SizeCase{"Spc2", 16065 * 66 - 63, 0, 2},
                                           SizeCase{"Forced4", 16065 * 5 - 63, 4, 4}, SizeCase{"Forced8", 16065 * 5 - 63, 8, 8}),
                         [](const auto& i) { return i.param.name; });

// A boot copy's sector that cannot be read is no copy: the volume opens
// from sector 0 all the same (the middle sector is a cluster like any
// other, and may be a bad one).
TEST_F(NtfsDisk, AnUnreadableBootCopyIsNoCopy) {
    constexpr u32 sectors = 16002;
    struct Case {
        const char* name;
        u32 unreadable;
        u32 middle, end;
    };
    ASSERT_NE(Formatted(sectors), nullptr);
    // With the middle sector unreadable the end copy is still found (2); with the end sector
    // unreadable neither is (0 and 0).
    for (const Case& c : {Case{"middle", sectors / 2, 0, 2}, Case{"end", sectors - 1, 0, 0}}) {
        SCOPED_TRACE(c.name);
        // The fault is set by disk sector, so the partition's start is added to the sector within
        // the volume.
        partition_info_tag* pi = ReopenWith("disk1.read." + std::to_string(PART_START + c.unreadable) + " = 23\n");
        ASSERT_NE(pi, nullptr);
        NTFS_VOLUME* v = Volume(pi);
        EXPECT_EQ(v->middleBackup, c.middle);
        EXPECT_EQ(v->endBackup, c.end);
        // Released before the next case reopens the disk with a different fault.
        Drop(v);
    }
}

}  // namespace
}  // namespace ntfstest
