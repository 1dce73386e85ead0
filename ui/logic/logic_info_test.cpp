// The information dialog's texts and the cluster-size comparison's rows.
#include <gtest/gtest.h>

#include "uilogic/clusterrows.h"
#include "uilogic/infopages.h"
#include "uilogic/vl_gui.h"
#include "vmodel_fixture.h"

namespace {

// The formats without a record: limits, zero values and leading zeros.
TEST(InfoTexts, SmallFormats) {
    EXPECT_EQ(SerialNumberText(0), "None");
    EXPECT_EQ(SerialNumberText(0x1234ABCD), "1234:ABCD");
    EXPECT_EQ(SerialNumberText(0x00010002), "0001:0002");
    EXPECT_EQ(ClusterValueText(512), "512 Bytes");
    EXPECT_EQ(ClusterValueText(4), "4 K");
    EXPECT_EQ(ClusterValueText(32), "32 K");
    struct {
        u32 flags;
        const char* text;
    } status[] = {{0, ""}, {1, "Active"}, {2, "Dirty"}, {0x1F, "Active,Dirty,Corrupt,HotFixes,Not active"},
                  {0x16, "Dirty,Corrupt,Not active"}, {0x20, ""}};
    for (auto& s : status) EXPECT_EQ(HpfsStatusText(s.flags), s.text) << s.flags;
    EXPECT_EQ(NtfsClusterSizeText(1, ','), "512 bytes (1 sectors per cluster)");
    EXPECT_EQ(NtfsClusterSizeText(8, ','), "4 K bytes (8 sectors per cluster)");
    // 64 and 128 are too small to be grouped, so the other separator must change nothing.
    EXPECT_EQ(NtfsClusterSizeText(128, '.'), "64 K bytes (128 sectors per cluster)");
    EXPECT_EQ(NtfsRecordSizeText(4096, ','), "4 K bytes");
    // 1024 is the first value written in K; 512 below it stays in bytes.
    EXPECT_EQ(NtfsRecordSizeText(1024, ','), "1 K bytes");
    EXPECT_EQ(NtfsRecordSizeText(512, ','), "512 bytes");
}

// An information command filled by hand, as its constructor fills it.
class InfoRecord : public testing::Test {
protected:
    void SetUp() override {
        c.infoValid = 1;
        c.info.kind = INFO_FAT;
        c.fsType = 6;
        c.typeText = "BIGDOS";
        fat_info_tag& f = c.info.fat;
        // First and last sector, start and end as cylinder, head and sector, the sector count,
        // then the disk's geometry. Sectors 63 to 32192, both included, are the 32130 counted.
        f.head = {63, 32192, 0, 1, 1, 1, 254, 63, 32130, 261, 255, 63};
        f.sectorsPerFat = 126;
        f.numberOfFats = 2;
        f.rootEntries = 512;
        f.rootDirSectors = 32;
        f.reservedSectors = 1;
        // One reserved sector, two FATs of 126 and 32 root directory sectors put the first data
        // sector at 285.
        f.firstDataSector = 285;
        c.serial = 0x4A3B2C1D;
        c.clusterValue = 2;
    }
    // Runs four pages on a new map at each call, so nothing is left from an earlier state of the
    // record.
    LabelTexts All() {
        LabelTexts t;
        PartitionInfoTexts(c, gui, t);
        DiskUsageTexts(c, gui, t);
        ClusterWasteTexts(c, gui, t);
        FatInfoTexts(c, gui, t);
        return t;
    }
    CI_INFO c{nullptr};
    // The point groups and the comma is the decimal sign, the reverse of the default, so a text
    // that ignored the locale would fail.
    VL_GUI gui{{'.', ','}};
};

TEST_F(InfoRecord, PartitionAndFatPagesBeforeTheAnalysis) {
    LabelTexts t = All();
    EXPECT_EQ(t["lblPartTypeVal"], "BIGDOS");
    EXPECT_EQ(t["lblSerialNumVal"], "4A3B:2C1D");
    EXPECT_EQ(t["lblFPSVal"], "63");
    EXPECT_EQ(t["lblLPSVal"], "32.192");
    EXPECT_EQ(t["lblFPSCHSVal"], "(Cyl 0, Hd 1, Sect 1)");
    EXPECT_EQ(t["lblLPSCHSVal"], "(Cyl 1, Hd 254, Sect 63)");
    EXPECT_EQ(t["lblTPSVal"], "32.130");
    // 32130 / 2048 is 15.69, rounded to one decimal.
    EXPECT_EQ(t["lblTPSMBVal"], "(15,7 MB)");
    EXPECT_EQ(t["lblPhyGeometryCHSVal"], "261 Cyls, 255 hds, 63 Sects");
    EXPECT_EQ(t["lblFATSPFValStr"], "126 in each of 2 FATs");
    EXPECT_EQ(t["lblFATRDCValStr"], "512 entries in 32 sectors");
    EXPECT_EQ(t["lblFATFFSVal"], "1");
    EXPECT_EQ(t["lblFATFDSVal"], "285");
    EXPECT_EQ(t["lblCurClustSizeVal"], "2 K");
    // Figures of the analysis wait for it.
    EXPECT_EQ(t["lblFATBIFVal"], "--");
    // The sentence comes from the table's second form, with dashes in both places.
    EXPECT_EQ(t["lblFATBIFValStr"], "bytes in -- files (-- hidden files)");
    EXPECT_EQ(t["lblFATBIVFATValStr"], "bytes in VFAT LFNs (-- files, -- directories)");
    EXPECT_EQ(t["lblClustWasteValMB"], "--");
    // Without the analysis the bar keeps its initial values: no text, no width and no colour.
    WasteBar bar = ClusterWasteBar(c, 300);
    EXPECT_EQ(bar.wasteWidth, 0);
    EXPECT_FALSE(bar.dataBlue);
    EXPECT_TRUE(bar.dataText.empty() && bar.wasteText.empty());

    // The root directory counts are still 512 and 32 in the record, so "Unlimited" shows that the
    // type decides.
    c.fsType = 13;
    c.serial = 0;
    c.clusterValue = 512;
    t = All();
    EXPECT_EQ(t["lblFATRDCValStr"], "Unlimited");
    EXPECT_EQ(t["lblSerialNumVal"], "None");
    EXPECT_EQ(t["lblCurClustSizeVal"], "512 Bytes");

    // Without a record nothing is claimed.
    c.infoValid = 0;
    EXPECT_TRUE(All().empty());
}

TEST_F(InfoRecord, AnalysedFiguresAndTheWasteBar) {
    c.usageValid = 1;
    fat_chkdsk_tag& k = c.check.fat;
    // The halves make 0x100000010, which is 4294967296 + 16; the low half alone would show as 16.
    k.fileBytes = 0x10;
    k.fileBytesHigh = 1;  // above 4 GB
    k.files = 1234;
    k.hiddenFiles = 2;
    k.dirBytes = 8192;
    k.dirs = 3;
    k.lfnBytes = 96;
    // Data, waste and total, in the order of the labels: 6000000 + 1048576 = 7048576.
    c.usageBytes[0] = 6000000;
    c.usageBytes[1] = 1048576;
    c.usageBytes[2] = 7048576;
    c.usageMB[1] = 1.0;
    LabelTexts t = All();
    EXPECT_EQ(t["lblFATBIFVal"], "4.294.967.312");
    EXPECT_EQ(t["lblFATBIFValStr"], "bytes in 1.234 files (2 hidden files)");
    EXPECT_EQ(t["lblFATBIDValStr"], "bytes in 3 directories (0 hidden directories)");
    EXPECT_EQ(t["lblFATBIVFATVal"], "96");
    EXPECT_EQ(t["lblClustWasteVal"], "1.048.576");
    EXPECT_EQ(t["lblClustWasteValMB"], "1,0");
    EXPECT_EQ(t["lblClustTotalVal"], "7.048.576");

    // The rows stand around the 5 percent limit: 5 has no text and 6 has one. The width of 301
    // makes 18.06 pixels, cut to 18, and the last row has no data at all.
    struct {
        int waste, data, width;
        const char* wasteText;
        const char* dataText;
        int wasteWidth;
    } bars[] = {
        {15, 85, 300, "15 %", "85 %", 45}, {5, 95, 300, "", "95 %", 15},   {6, 94, 301, "6 %", "94 %", 18},
        {96, 4, 200, "96 %", "", 192},     {100, 0, 200, "100 %", "", 200},
    };
    for (auto& b : bars) {
        // Waste goes to index 0 and data to 1, the other way round than in usageBytes above.
        c.usagePercent[0] = b.waste;
        c.usagePercent[1] = b.data;
        WasteBar bar = ClusterWasteBar(c, b.width);
        EXPECT_EQ(bar.wasteText, b.wasteText) << b.waste;
        EXPECT_EQ(bar.dataText, b.dataText) << b.waste;
        EXPECT_EQ(bar.wasteWidth, b.wasteWidth) << b.waste;
        EXPECT_TRUE(bar.dataBlue);
        EXPECT_FALSE(bar.wasteWhite);
    }
    // An empty volume: the message across a white bar.
    c.usageBytes[2] = 0;
    WasteBar empty = ClusterWasteBar(c, 250);
    EXPECT_EQ(empty.wasteText, "No data in partition");
    EXPECT_EQ(empty.wasteWidth, 250);
    EXPECT_TRUE(empty.wasteWhite);
    EXPECT_TRUE(empty.dataText.empty());
}

TEST_F(InfoRecord, OtherKindsFillOnlyTheirPages) {
    c.info.kind = INFO_HPFS;
    hpfs_info_tag& h = c.info.hpfs;
    // Bits 0 and 3, which name the first and the fourth status word.
    h.stateFlags = 0x9;
    h.dirBandStart = 1000;
    h.dirBandEnd = 1999;
    h.freeDirBlocks = 120;
    h.dirBlocks = 125;
    h.hotfixesInUse = 0;
    h.hotfixesAvailable = 100;
    c.usageValid = 0;
    LabelTexts t;
    HpfsInfoTexts(c, gui, t);
    // The FAT page is asked with an HPFS record and must leave the map as it was.
    FatInfoTexts(c, gui, t);
    EXPECT_EQ(t["lblHPFSPartStatusValStr"], "Active,HotFixes");
    EXPECT_EQ(t["lblHPFSDBSValStr"], "1.000 - 1.999");
    EXPECT_EQ(t["lblHPFSFDBValStr"], "120 out of 125");
    EXPECT_EQ(t["lblHPFSHFUValStr"], "0 out of 100");
    EXPECT_EQ(t["lblHPFSBIFValStr"], "bytes in -- files (-- sectors)");
    // A value with a fixed caption: it gets its dashes although its row has no sentence.
    EXPECT_EQ(t["lblHPFSBEAVal"], "--");
    // count() looks without adding; the brackets used above would create the label and hide its
    // absence.
    EXPECT_EQ(t.count("lblFATSPFValStr"), 0u);

    // Analysed, a volume above 8388608 sectors among them: there the
    // record's byte fields are 0, and the page still shows the bytes.
    c.usageValid = 1;
    hpfs_chkdsk_tag& hk = c.check.hpfs;
    // 70000 bytes and 1680 of slack fill the 140 sectors exactly: 140 * 512 = 71680.
    hk.fileBytes = 70000;
    hk.slackBytes = 1680;
    hk.dataSects = 140;
    // 8400000 * 512 is 4300800000, just past 32 bits, so a product that was not widened would
    // show.
    hk.dirblkSects = 8400000;
    hk.fnodes = 12;
    hk.systemSects = 9000000;
    hk.files = 9;
    hk.dirs = 3;
    hk.eaSects = 2;
    // With these at 0, the figures expected for directories and system can come just from the
    // sector counts.
    hk.dirblkBytes = hk.systemBytes = 0;
    t.clear();
    HpfsInfoTexts(c, gui, t);
    EXPECT_EQ(t["lblHPFSBIFVal"], "70.000");
    EXPECT_EQ(t["lblHPFSBIFValStr"], "bytes in 9 files (140 sectors)");
    EXPECT_EQ(t["lblHPFSBUFSVal"], "1.680");
    EXPECT_EQ(t["lblHPFSBIDVal"], "4.300.800.000");
    EXPECT_EQ(t["lblHPFSBIDValStr"], "bytes in 3 directories (8.400.000 sectors)");
    // 12 fnodes of one sector are 6144 bytes.
    EXPECT_EQ(t["lblHPFSFnodeVal"], "6.144");
    EXPECT_EQ(t["lblHPFSFnodeValStr"], "bytes in file/dir Fnodes (12 sectors)");
    EXPECT_EQ(t["lblHPFSBRSVal"], "4.608.000.000");
    EXPECT_EQ(t["lblHPFSBRSValStr"], "bytes reserved by system (9.000.000 sectors)");
    EXPECT_EQ(t["lblHPFSBEAVal"], "1.024");

    c.info.kind = INFO_NTFS;
    ntfs_info_tag& n = c.info.ntfs;
    n.majorVersion = 1;
    n.minorVersion = 2;
    n.bytesPerSector = 512;
    // The smallest cluster, which makes the size text use bytes instead of K.
    n.sectorsPerCluster = 1;
    n.mftCluster = 21845;
    n.fileRecordSize = 1024;
    c.usageValid = 0;
    // The pages add and do not clear, so the HPFS labels have to go before their absence is
    // checked below.
    t.clear();
    NtfsInfoTexts(c, gui, t);
    HpfsInfoTexts(c, gui, t);
    EXPECT_EQ(t["lblNTFSVerVal"], "1.2");
    EXPECT_EQ(t["lblNTFSBPSValStr"], "512 (512 bytes per physical sector)");
    EXPECT_EQ(t["lblNTFSClustSizeVal"], "512 bytes (1 sectors per cluster)");
    EXPECT_EQ(t["lblNTFSMFTVal"], "21.845");
    EXPECT_EQ(t["lblNTFSFRSVal"], "1 K bytes");
    EXPECT_EQ(t["lblNTFSBIIValStr"], "bytes in -- indexes (-- clusters)");
    EXPECT_EQ(t["lblNTFSBUFCVal"], "--");
    EXPECT_EQ(t.count("lblHPFSBIFValStr"), 0u);

    // Analysed: the check's figures, bytes above 4 GB among them.
    c.usageValid = 1;
    ntfs_chkdsk_tag& k = c.check.ntfs;
    // The figures fit clusters of 512 bytes: 4294967312 bytes fill 8388608 clusters and put 16
    // bytes in one more, 80 clusters hold the 40960 of the indexes, and 2048 hold the reserved
    // 1048576.
    k.bytesInFiles = 0x100000010ull;
    k.files = 1234;
    k.clustersInFiles = 8388609;
    k.unusedBytes = 3000;
    k.bytesInIndexes = 40960;
    k.directories = 7;
    k.clustersInIndexes = 80;
    k.bytesReserved = 1048576;
    k.clustersReserved = 2048;
    t.clear();
    NtfsInfoTexts(c, gui, t);
    EXPECT_EQ(t["lblNTFSBIFVal"], "4.294.967.312");
    EXPECT_EQ(t["lblNTFSBIFValStr"], "bytes in 1.234 files (8.388.609 clusters)");
    EXPECT_EQ(t["lblNTFSBUFCVal"], "3.000");
    EXPECT_EQ(t["lblNTFSBIIVal"], "40.960");
    // The number of indexes shown is the directory count.
    EXPECT_EQ(t["lblNTFSBIIValStr"], "bytes in 7 indexes (80 clusters)");
    EXPECT_EQ(t["lblNTFSBRSVal"], "1.048.576");
    EXPECT_EQ(t["lblNTFSBRSValStr"], "bytes reserved by system (2.048 clusters)");
}

class ClusterRowsTest : public vmtest::ModelTest {};

// The rows of a real FAT16 volume: which sizes may be chosen, the notes
// of the others, and waste that grows with the cluster.
TEST_F(ClusterRowsTest, NotesFollowTheAllowedSizesAndTheOption) {
    Load("mixed");
    VPartition* data = nullptr;
    // Walks the second disk for a FAT partition that starts below one CYL. If several matched, the
    // last would be taken; the assertion after the loop covers none.
    for (VPartition* p = engine->GetDrive(1)->First(); p; p = p->Next())
        if (p->FS()->GetFSType() == FS_FAT && p->Start() < vmtest::CYL) data = p;
    ASSERT_NE(data, nullptr);
    CI_RESIZE cmd(CI_KIND_CLUSTER_ANALYSIS, data);
    ASSERT_EQ(cmd.NoSelection(), 0);
    // A bit mask in row order: bit 0 is the 512-byte row and bit 7 the 64 KB row.
    const u32 allowed = cmd.GetAllowedClusterSizes();
    ASSERT_NE(allowed, 0u);
    VL_GUI gui;
    // Both passes use the same command and mask, so the option alone makes the difference.
    for (bool allow64K : {false, true}) {
        SCOPED_TRACE(allow64K ? "64 K allowed" : "64 K not allowed");
        auto rows = ClusterRows(cmd, allow64K, 186, gui);
        // Whether a smaller size was offered. A refused row before the first offered one is "Not
        // Allowed", one after it "Too much waste".
        bool met = false;
        u32 lastWaste = 0;
        for (int i = 0; i < CLUSTER_ROWS; ++i) {
            const ClusterRow& r = rows[i];
            const bool bit = allowed & (1u << i);
            // The 64 KB row needs its bit and the option; the others need just the bit.
            EXPECT_EQ(r.offered, bit && (i < 7 || allow64K)) << i;
            // This case goes first because without the option the last row has its own note,
            // whatever the mask says.
            if (i == 7 && !allow64K)
                EXPECT_EQ(r.notes, "Not Enabled");
            else if (!r.offered)
                EXPECT_EQ(r.notes, met ? "Too much waste" : "Not Allowed") << i;
            else
                EXPECT_NE(r.notes.find(" - "), std::string::npos) << r.notes;
            met = met || r.offered;
            u32 used = 0, wasted = 0, lo = 0, hi = 0;
            // The waste is asked from the command again, since a row holds it as text.
            // Neighbouring sizes may waste the same amount, hence "at least".
            cmd.GetClusterStats(r.bytes, &used, &wasted, &lo, &hi);
            ASSERT_GT(used, 0u) << "the volume holds files";
            EXPECT_GE(wasted, lastWaste) << "more waste with larger clusters";
            lastWaste = wasted;
            EXPECT_FALSE(r.noData);
            EXPECT_LE(r.wasteWidth, 186);
        }
        // The text is there in both passes, also when the row is not offered.
        EXPECT_EQ(rows[7].itemText, "64 K (NT)");
    }
    // The current size is given in bytes: 512 comes without a unit, and 16384 is divided by 1024.
    EXPECT_EQ(CurrentClusterText(512), "512");
    EXPECT_EQ(CurrentClusterText(16384), "16 K");
}

}  // namespace
