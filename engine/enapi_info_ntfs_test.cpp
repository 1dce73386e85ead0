// The information of the NTFS volumes of the `ntfs` machine, compared with
// what ntfs-3g's tools read of a copy of each.
#include <regex>

#include "engine/enapi.h"
#include "entest.h"
#include "ntfs/ntfs_volume.h"

namespace {

// Plants two bad clusters on the volume that is not C:, then asks enInfo about both NTFS volumes
// and checks each figure against the output of the ntfs-3g tools. The volumes have to be changed
// and closed first, since enInfo and the tools read them from the disk image. Field pulls the
// numbers out of the tools' text.
class NtfsInfo : public entest::MachineTest {};

std::uint64_t Field(const std::string& text, const std::string& pattern) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(text, m, std::regex(pattern))) << pattern << "\n" << text;
    // Without a match the expectation above has already failed the test; 0 lets the remaining
    // comparisons still run.
    return m.size() > 1 ? std::stoull(m[1]) : 0;
}

TEST_F(NtfsInfo, FiguresMatchNtfs3g) {
    Make("ntfs");
    ASSERT_EQ(OpenLibrary(), KX_OK);
    // Two bad clusters on the data volume: counted apart from the used ones.
    std::map<char, u32> badClusters;
    for (partition_info_tag* p = diFirst->firstPi; p; p = p->next) {
        if (p->fsKind != FS_NTFS || p->driveLetter == 'C') continue;
        NTFS_VOLUME v(p);
        ASSERT_EQ(v.Init(0, 0, 0), KX_OK);
        // Starts near the end of the volume and goes back to a cluster the bitmap shows as free.
        u32 c = v.volumeBitmap->GetPrevClear(static_cast<u32>(v.totalClusters) - 8);
        BAD_SECT_LIST bad;
        // One bad sector condemns its whole cluster, so two one-sector ranges in neighbouring
        // clusters are expected to count as 2 * sectorsPerCluster, 16 with clusters of 8 sectors.
        ASSERT_EQ(bad.AddRange(c * v.sectorsPerCluster, 1), KX_OK);
        ASSERT_EQ(bad.AddRange((c - 1) * v.sectorsPerCluster, 1), KX_OK);
        // The higher cluster was added first, so the list is out of order until here.
        bad.SortBadSects();
        ASSERT_EQ(v.AddBadSectors(&bad), KX_OK);
        ASSERT_EQ(v.WriteVolumeBitmap(), KX_OK);
        badClusters[p->driveLetter] = 2 * v.sectorsPerCluster;
        // Closed before enInfo opens the same volume through an object of its own.
        ASSERT_EQ(v.UnInit(), KX_OK);
    }
    ASSERT_EQ(badClusters.size(), 1u);
    int seen = 0;
    for (partition_info_tag* p = diFirst->firstPi; p; p = p->next) {
        if (p->fsKind != FS_NTFS) continue;
        ++seen;
        SCOPED_TRACE(p->label);
        fs_info_tag info{};
        ASSERT_EQ(enInfo(p, &info), KX_OK);
        ASSERT_EQ(info.kind, INFO_NTFS);
        EXPECT_EQ(info.valid, 1);
        const ntfs_info_tag& n = info.ntfs;
        EXPECT_EQ(n.head.firstSector, p->startSector);
        EXPECT_EQ(n.head.sectors, p->sectorCount);

        // The tools expect a volume at offset 0, so the partition's sectors are cut out of the
        // disk image; each pass overwrites the copy.
        auto copy = tmp_.path() / "part.img";
        testsupport::write_file(copy, testsupport::read_bytes(Image(0), std::uint64_t{p->startSector} * 512,
                                                             std::size_t{p->sectorCount} * 512));
        std::string meta = testsupport::run({"/usr/bin/ntfsinfo", "-m", "-f", copy.string()}).out;
        EXPECT_EQ(n.bytesPerSector, Field(meta, R"(Sector Size:\s*(\d+))"));
        EXPECT_EQ(std::uint64_t{n.sectorsPerCluster} * n.bytesPerSector, Field(meta, R"(Cluster Size:\s*(\d+))"));
        EXPECT_EQ(n.fileRecordSize, Field(meta, R"(MFT Record Size:\s*(\d+))"));
        EXPECT_EQ(n.mftCluster, Field(meta, R"(LCN of Data Attribute for FILE_MFT:\s*(\d+))"));
        EXPECT_EQ(n.majorVersion, Field(meta, R"(Volume Version:\s*(\d+)\.)"));
        EXPECT_EQ(n.minorVersion, Field(meta, R"(Volume Version:\s*\d+\.(\d+))"));
        // Whole clusters only: the division drops a tail smaller than a cluster, so 1003 sectors
        // of 8 give 125.
        EXPECT_EQ(n.volumeSectors / n.sectorsPerCluster, Field(meta, R"(Volume Size in Clusters:\s*(\d+))"));

        std::string clusters = testsupport::run({"/usr/bin/ntfscluster", "-i", "-f", copy.string()}).out;
        // Field fails when its pattern is absent, so this line is looked for only where bad
        // sectors were reported.
        if (n.badSectors) {
            std::string resize = testsupport::run({testsupport::sbin("ntfsresize"), "-i", "-b", "-f", copy.string()}).out;
            EXPECT_EQ(n.badSectors, Field(resize, R"(([0-9]+) bad sectors)")) << resize;
        }
        EXPECT_EQ(n.freeSectors, Field(clusters, R"(sectors of free space\s*:\s*(\d+))"));
        // C: has no entry in the map, and the lookup then yields 0, the count expected of it.
        EXPECT_EQ(n.badSectors, badClusters[p->driveLetter]);
        EXPECT_EQ(n.usedSectors, n.volumeSectors - n.freeSectors - n.badSectors);
    }
    // Guards against a pass in which the loop skipped a volume.
    EXPECT_EQ(seen, 2);
}

}  // namespace
