// Check and information entry points on the FAT12, FAT16 and FAT32 volumes
// of the "mixed" machine (made by mkfs.fat), compared with the boot sector,
// with fsck.fat's and mdir's counts.
#include <cstring>
#include <fstream>
#include <regex>

#include "core/kxerrormgr.h"
#include "core/limits.h"
#include "enapi_test.h"
#include "fat/fat_check.h"
#include "recording_bridge.h"

namespace {

using namespace enapitest;

constexpr u32 C_COUNT = 32067;
constexpr u32 FAT32_COUNT = 80262;
constexpr u32 EXTENDED_START = 64260;
constexpr u32 EXT2_START = 160713;

struct FatCase {
    const char* name;
    u32 start, count;
    u8 kind;
};
const FatCase kFat[] = {
    {"FAT16 C:", C_START, C_COUNT, FS_FAT},
    {"FAT12 G:", G_START, G_COUNT, FS_FAT},
    {"FAT32 logical", FAT32_START, FAT32_COUNT, FS_FAT32},
};

u16 Le16(const std::vector<std::uint8_t>& b, std::size_t at) { return static_cast<u16>(b[at] | b[at + 1] << 8); }

class CheckInfo : public PartOps {
protected:
    // Free bytes as mdir counts them.
    std::uint64_t MdirFree(u32 start) const {
        auto r = testsupport::run({"mdir", "-i", At(0, start, true), "::"});
        std::smatch m;
        static const std::regex free(R"(([0-9 ]+) bytes free)");
        EXPECT_TRUE(std::regex_search(r.out, m, free)) << r.out;
        std::string digits;
        for (char ch : m[1].str())
            if (ch != ' ') digits += ch;
        return std::stoull(digits);
    }
    // Used and total clusters as fsck.fat -n -v counts them.
    std::pair<u32, u32> FsckClusters(u32 start, u32 count) const {
        auto r = FsckCopy(0, start, count, true);
        std::smatch m;
        static const std::regex clusters(R"((\d+)/(\d+) clusters)");
        EXPECT_TRUE(std::regex_search(r.out, m, clusters)) << r.out;
        return {static_cast<u32>(std::stoul(m[1])), static_cast<u32>(std::stoul(m[2]))};
    }
    void Fill(u32 start) {
        Put(0, start, "ONE.TXT", std::string(3000, 'a'));
        Put(0, start, "TWO.TXT", std::string(70000, 'b'));
    }
    testsupport::RecordingBridge bridge;
};

TEST_F(CheckInfo, CheckPassesAndMarksEachFatKind) {
    for (const FatCase& c : kFat) {
        SCOPED_TRACE(c.name);
        Fill(c.start);
        partition_info_tag* pi = At(0, c.start);
        ASSERT_EQ(pi->fsKind, c.kind);
        pi->flags &= ~PI_CHECKED;
        bridge.clear();
        EXPECT_EQ(enCheck(pi, 0), KX_OK) << Trace();
        EXPECT_NE(pi->flags & PI_CHECKED, 0u);
        EXPECT_NE(pi->flags & OP_CHECK, 0u) << "legal operations recomputed";
        // C: holds the Windows directory and cannot be locked: a warning.
        bool warned = false;
        for (auto& e : bridge.displayed) warned |= e.code == 993 && e.severity == KX_SEV_WARNING;
        EXPECT_EQ(warned, c.start == C_START);
    }
}

// A lost cluster (marked used in the FAT, owned by no file), as fsck.fat
// finds it: the check shows it and, within the check's error limit, answers
// 0; the partition is not marked checked, so a resize checks it again and
// stops on it before changing anything.
TEST_F(CheckInfo, FindingIsShownAndLeavesThePartitionUnchecked) {
    partition_info_tag* g = At(0, G_START);
    auto boot = Sector(0, G_START);
    u32 fatStart = G_START + Le16(boot, 14);
    auto fat = Sector(0, fatStart);
    // FAT12 entry of cluster 100: bytes 150-151, even cluster: low 12 bits.
    fat[150] = 0xFF;
    fat[151] = static_cast<std::uint8_t>(fat[151] | 0x0F);
    {
        std::fstream f(Image(0), std::ios::in | std::ios::out | std::ios::binary);
        for (u32 copy = 0; copy < boot[16]; ++copy) {
            f.seekp(static_cast<std::streamoff>((fatStart + copy * Le16(boot, 22)) * std::uint64_t{512}));
            f.write(reinterpret_cast<const char*>(fat.data()), 512);
        }
    }
    ASSERT_NE(Fsck(0, G_START, G_COUNT).status, 0);
    g->flags &= ~PI_CHECKED;
    EXPECT_EQ(enCheck(g, 0), KX_OK);
    EXPECT_EQ(g->flags & PI_CHECKED, 0u);
    bool lost = false;
    for (auto& e : bridge.displayed) lost |= e.code == FAT_FINDING_LOST;
    EXPECT_TRUE(lost);

    FAT_LIMITS target;
    target.InitLimitsForBatch(G_START, G_COUNT - CYL / 2);
    target.InitFATLimitsForBatch(4096, FAT_LIMITS_FAT16, 512);
    auto before = testsupport::read_bytes(Image(0), std::uint64_t{G_START} * 512, 64 * 512);
    EXPECT_EQ(enResize(g, &target, 0), 983u) << Trace();
    EXPECT_EQ(testsupport::read_bytes(Image(0), std::uint64_t{G_START} * 512, 64 * 512), before);
    EXPECT_EQ(g->flags & PI_QUARANTINED, 0u);
    EXPECT_FALSE(Device('G').empty());
}

// Kinds without a checker: an extended partition and free of findings
// answers 1 and is marked; ext2, whose checker runs, is marked once clean.
TEST_F(CheckInfo, KindsWithoutAChecker) {
    partition_info_tag* ext = At(0, EXTENDED_START);
    ASSERT_EQ(ext->fsKind, FS_EXTENDED);
    ext->flags &= ~PI_CHECKED;
    EXPECT_EQ(kxCheckFs(ext, nullptr, 1), KX_ERR_NOT_SUPPORTED);
    EXPECT_NE(ext->flags & PI_CHECKED, 0u);

    partition_info_tag* e2 = At(0, EXT2_START);
    ASSERT_EQ(e2->fsKind, FS_EXT2);
    e2->flags &= ~PI_CHECKED;
    EXPECT_EQ(enCheck(e2, 0), KX_OK);
    EXPECT_NE(e2->flags & PI_CHECKED, 0u);
    check_info_tag result{};
    EXPECT_EQ(enInfoCheck(e2, &result, 0), KX_OK);
    fs_info_tag info{};
    EXPECT_EQ(enInfo(e2, &info), KX_OK);
    EXPECT_EQ(info.kind, INFO_EXT2);
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(info.ext2.head.firstSector, EXT2_START);
}

// A disk whose tables could not be read is checked by showing its code.
TEST_F(CheckInfo, UnreadableDiskReportsItsCode) {
    partition_info_tag placeholder{};
    placeholder.disk = GetDi(0);
    placeholder.fsKind = FS_UNREADABLE_DISK;
    placeholder.tableSector = 121;
    placeholder.driveLetter = '*';
    KXRESULT r = enCheck(&placeholder, 0);
    ASSERT_EQ(bridge.displayed.size(), 1u);
    EXPECT_EQ(bridge.displayed[0].code, 121);
    EXPECT_EQ(bridge.displayed[0].severity, KX_SEV_CRITICAL);
    // What the error manager answers for one critical error within the limit.
    EXPECT_EQ(r, static_cast<KXRESULT>(G_pErrorList->LogError(121, KX_SEV_CRITICAL, nullptr)));
}

TEST_F(CheckInfo, InformationOfEachFatKindMatchesItsBootSectorAndMdir) {
    for (const FatCase& c : kFat) {
        SCOPED_TRACE(c.name);
        Fill(c.start);
        partition_info_tag* pi = At(0, c.start);
        fs_info_tag info{};
        ASSERT_EQ(enInfo(pi, &info), KX_OK) << Trace();
        EXPECT_EQ(info.kind, INFO_FAT);
        EXPECT_EQ(info.valid, 1);
        const fat_info_tag& f = info.fat;
        auto boot = Sector(0, c.start);
        EXPECT_EQ(f.head.firstSector, c.start);
        EXPECT_EQ(f.head.lastSector, c.start + c.count - 1);
        EXPECT_EQ(f.head.sectors, c.count);
        // Partitions begin on a head boundary and end on a cylinder's last sector.
        EXPECT_EQ(f.head.startSector, 1);
        EXPECT_EQ(f.head.endHead, 254);
        EXPECT_EQ(f.head.endSector, 63);
        EXPECT_EQ(f.head.startCylinder, (c.start) / CYL);
        EXPECT_EQ(f.head.endCylinder, (c.start + c.count - 1) / CYL);
        EXPECT_EQ(f.head.diskHeads, 255);
        EXPECT_EQ(f.head.diskSectorsPerTrack, 63);
        EXPECT_EQ(f.typeByte, Entry(0, c.start).type);
        EXPECT_EQ(f.bytesPerSector, Le16(boot, 11));
        EXPECT_EQ(f.sectorsPerCluster, boot[13]);
        EXPECT_EQ(f.reservedSectors, Le16(boot, 14));
        EXPECT_EQ(f.numberOfFats, boot[16]);
        EXPECT_EQ(f.rootEntries, Le16(boot, 17));
        u32 total = Le16(boot, 19) ? Le16(boot, 19) : entest::Le32(boot, 32);
        EXPECT_EQ(f.totalSectors, total);
        u32 spf = Le16(boot, 22) ? Le16(boot, 22) : entest::Le32(boot, 36);
        EXPECT_EQ(f.sectorsPerFat, static_cast<u16>(spf));
        u32 rootSects = (f.rootEntries * 32u + 511) / 512;
        EXPECT_EQ(f.rootDirSectors, rootSects);
        u32 firstRoot = f.reservedSectors + f.numberOfFats * spf;
        if (c.kind == FS_FAT32) {
            EXPECT_EQ(f.firstDataSector, firstRoot);
            EXPECT_EQ(f.firstRootSector, firstRoot + (entest::Le32(boot, 44) - 2) * f.sectorsPerCluster);
        } else {
            EXPECT_EQ(f.firstRootSector, firstRoot);
            EXPECT_EQ(f.firstDataSector, firstRoot + rootSects);
        }
        EXPECT_EQ(std::uint64_t{f.freeSectors} * 512, MdirFree(c.start));
        EXPECT_EQ(f.badSectors, 0u);
        EXPECT_EQ(f.usedSectors, f.totalSectors - f.freeSectors);
    }
}

// A partition that ends past the disk's known end gets its place only.
TEST_F(CheckInfo, PartitionPastTheKnownEndGivesTheHeadOnly) {
    partition_info_tag* g = At(0, G_START);
    GetDi(0)->knownEnd = G_START + G_COUNT - 1;
    fs_info_tag info{};
    EXPECT_EQ(enInfo(g, &info), KX_OK);
    EXPECT_EQ(info.valid, 0);
    EXPECT_EQ(info.kind, INFO_NONE);
    EXPECT_EQ(info.head.firstSector, G_START);
    EXPECT_EQ(info.head.sectors, G_COUNT);
    EXPECT_EQ(info.head.startCylinder, 3);
    EXPECT_EQ(info.fat.totalSectors, 0u) << "no file-system part";

    partition_info_tag* ext = At(0, 64260);
    EXPECT_EQ(enInfo(ext, &info), KX_OK);
    EXPECT_EQ(info.valid, 0);
    EXPECT_EQ(info.head.firstSector, 64260u);
}

TEST_F(CheckInfo, CheckWithResultsCountsAsFsckAndMdirDo) {
    for (const FatCase& c : kFat) {
        SCOPED_TRACE(c.name);
        Fill(c.start);
        partition_info_tag* pi = At(0, c.start);
        check_info_tag result{};
        result.callerWord = 0xC0FFEE;
        ASSERT_EQ(enInfoCheck(pi, &result, 0), KX_OK) << Trace();
        EXPECT_EQ(result.callerWord, 0xC0FFEEu);
        const fat_chkdsk_tag& k = result.fat;
        auto [used, total] = FsckClusters(c.start, c.count);
        EXPECT_EQ(k.totalClusts, total);
        EXPECT_EQ(k.usedClusts, used);
        EXPECT_EQ(k.freeBytes, MdirFree(c.start));
        EXPECT_GE(k.files, 2u);
        EXPECT_NE(pi->flags & PI_CHECKED, 0u);
    }
    // The lock of C: fails; the figures come all the same.
    check_info_tag result{};
    EXPECT_EQ(enInfoCheck(At(0, C_START), &result, 0), KX_OK);
    EXPECT_GT(result.fat.totalClusts, 0u);
}

TEST(InfoTime, BrokenDownUtc) {
    struct Case {
        u32 seconds;
        info_time_tag want;
    };
    const Case cases[] = {
        {0, {0, 0, 1, 0, 0, 0, 0}},
        {951782400 + 3600 + 61, {30, 1, 29, 1, 1, 1, 0}},  // 2000-02-29 01:01:01
        {0xFFFFFFFFu, {136, 1, 7, 6, 28, 15, 0}},          // 2106-02-07 06:28:15
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        info_time_tag t;
        std::memset(&t, 0xAA, sizeof t);
        UnixTimeToDateTime(&t, c.seconds);
        EXPECT_EQ(std::memcmp(&t, &c.want, sizeof t), 0)
            << int(t.yearsSince1970) << " " << int(t.month) << " " << int(t.day) << " " << int(t.hour) << ":"
            << int(t.minute) << ":" << int(t.second);
    }
}

// The ext2 check repairs what its table marks repairable, but not where it
// only informs: the information dialog's check, and a volume that could not
// be locked. A free-block count made wrong stays wrong there, byte for byte;
// the check command then repairs it.
TEST_F(CheckInfo, AnExt2CheckThatOnlyInformsLeavesAWrongCount) {
    CloseLibrary();
    {
        std::fstream f(Image(0), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(u64{EXT2_START} * 512 + 1024 + 12));
        f.write("\1\0\0\0", 4);
    }
    Open();
    const auto volume = [this] { return testsupport::read_bytes(Image(0), u64{EXT2_START} * 512, 64 * 1024); };
    const auto damaged = volume();
    partition_info_tag* e2 = At(0, EXT2_START);
    ASSERT_NE(e2, nullptr);
    ASSERT_EQ(e2->fsKind, FS_EXT2);
    check_info_tag result{};
    EXPECT_EQ(enInfoCheck(e2, &result, 0), KX_OK);
    EXPECT_EQ(volume(), damaged) << "information";
    EXPECT_EQ(kxCheckFs(e2, nullptr, 1), KX_OK);
    EXPECT_EQ(volume(), damaged) << "a volume not locked";
    EXPECT_EQ(enCheck(e2, 0), KX_OK);
    EXPECT_GT(entest::Le32(volume(), 1024 + 12), 1u) << "the check command repairs the count";
}

}  // namespace
