// Formatting and labelling volumes of the "mixed" machine.
#include "enapi_test.h"
#include "engine/fsengines.h"
#include "win32/machine_access.h"

namespace {

using namespace enapitest;

class Format : public PartOps {};

TEST_F(Format, FatVolumeIsNewCleanAndLabelledAndKeepsItsLetter) {
    Put(0, G_START, "OLD.TXT", "old data");
    partition_info_tag* g = At(0, G_START);
    ASSERT_EQ(g->driveLetter, 'G');
    char label[] = "fresh";
    ASSERT_EQ(enFormat(g, FS_FAT, label, 0), KX_OK) << Trace();

    auto fsck = Fsck(0, G_START, G_COUNT);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    EXPECT_NE(Label(0, G_START).find("FRESH"), std::string::npos) << Label(0, G_START);
    int status = 0;
    Type(0, G_START, "OLD.TXT", &status);
    EXPECT_NE(status, 0) << "the old files are gone";
    EXPECT_EQ(Entry(0, G_START).type, 0x01u);
    EXPECT_EQ(g->type, 0x01);
    EXPECT_EQ(g->fsKind, FS_FAT);
    EXPECT_EQ(g->driveLetter, 'G');
    EXPECT_EQ(std::string(g->label).substr(0, 5), "FRESH");
}

// Kinds whose engines are not here, and kinds nothing formats, leave the
// volume as it was: not even its signature is wiped.
TEST_F(Format, KindsWithoutAFormatterTouchNothing) {
    for (u8 kind : {FS_EXTENDED, FS_UNFORMATTED, FS_UNKNOWN}) {
        SCOPED_TRACE(static_cast<int>(kind));
        auto before = Sector(0, G_START);
        EXPECT_EQ(enFormat(At(0, G_START), kind, nullptr, 0), KX_ERR_NOT_SUPPORTED);
        EXPECT_EQ(Sector(0, G_START), before);
        EXPECT_EQ(Entry(0, G_START).type, 0x01u);
    }
}

// HPFS: the type becomes 0x07, the system loses the letter it cannot
// mount, the volume checks clean and the record has its label and measure.
TEST_F(Format, HpfsGetsItsTypeAndLosesTheLetter) {
    partition_info_tag* g = At(0, G_START);
    char label[] = "Fresh";
    ASSERT_EQ(enFormat(g, FS_HPFS, label, 0), KX_OK) << Trace();
    EXPECT_EQ(Entry(0, G_START).type, 0x07u);
    EXPECT_EQ(g->fsKind, FS_HPFS);
    EXPECT_EQ(g->driveLetter, '*');
    EXPECT_EQ(std::string(g->label).substr(0, 5), "FRESH");
    EXPECT_GT(g->freeSectors, G_COUNT / 2);
    EXPECT_EQ(g->usedSectors + g->freeSectors, G_COUNT);
    EXPECT_EQ(kxHpfsCheckDisk(g, nullptr), KX_OK);

    // A later label is stored as the format stores one, and blkid reads it so.
    char relabel[] = "Data 2";
    ASSERT_EQ(enLabel(g, relabel), KX_OK) << Trace();
    EXPECT_STREQ(g->label, "DATA 2");
    auto blkid = testsupport::run({testsupport::sbin("blkid"), "-p", "-O", std::to_string(u64{G_START} * 512),
                                   Image(0).string()});
    EXPECT_NE(blkid.out.find("LABEL=\"DATA 2\""), std::string::npos) << blkid.out;
    EXPECT_EQ(kxHpfsCheckDisk(g, nullptr), KX_OK);
}

TEST_F(Format, Fat32LayoutThatDoesNotFitIsRefused) {
    partition_info_tag* g = At(0, G_START);
    EXPECT_EQ(enFormat(g, FS_FAT32, nullptr, 0), KX_ERR_FAT_TYPE_MISMATCH) << Trace();
    EXPECT_EQ(g->fsKind, FS_FAT);
    EXPECT_EQ(Entry(0, G_START).type, 0x01u);
    EXPECT_EQ(g->driveLetter, 'G');
}

// A format that cannot write keeps the letter the partition had.
TEST_F(Format, WriteFaultKeepsTheLetter) {
    Reopen("[faults]\ndisk0.write." + std::to_string(G_START + 2) + " = 29");
    partition_info_tag* g = At(0, G_START);
    EXPECT_EQ(enFormat(g, FS_FAT, nullptr, 0), KX_ERR_WRITE_FAULT) << Trace();
    EXPECT_EQ(g->driveLetter, 'G');
}

// A volume with open files cannot be had: nothing on it changes.
TEST_F(Format, LockedVolumeIsNotTouched) {
    Put(0, G_START, "KEEP.TXT", "kept");
    Busy("G");
    partition_info_tag* g = At(0, G_START);
    EXPECT_EQ(enFormat(g, FS_FAT, nullptr, 0), KX_ERR_CANNOT_LOCK);
    EXPECT_EQ(g->driveLetter, 'G');
    EXPECT_EQ(Type(0, G_START, "KEEP.TXT"), "kept");
    EXPECT_EQ(Fsck(0, G_START, G_COUNT).status, 0);
}

// NTFS through the system's format library, which formats with the engine's
// own formatter: a 1.2 volume that ntfs-3g and the engine read, labelled
// afterwards through the engine's volume-name writer.
TEST_F(Format, NtfsVolumeThroughTheSystemThenRelabelled) {
    Put(0, G_START, "OLD.TXT", "old data");
    partition_info_tag* g = At(0, G_START);
    char label[] = "Fresh NT";
    ASSERT_EQ(enFormat(g, FS_NTFS, label, 0), KX_OK) << Trace();
    EXPECT_EQ(Entry(0, G_START).type, 0x07u);
    EXPECT_EQ(g->type, 0x07);
    EXPECT_EQ(g->fsKind, FS_NTFS);
    EXPECT_EQ(g->driveLetter, 'G');
    EXPECT_STREQ(g->label, "Fresh NT");
    EXPECT_FALSE(g->flags & PI_UNREADABLE);
    auto tool = [&](std::vector<std::string> cmd) {
        auto copy = tmp_.path() / "ntfs.img";
        testsupport::write_file(copy, testsupport::read_bytes(Image(0), u64{G_START} * 512, std::size_t{G_COUNT} * 512));
        cmd.push_back(copy.string());
        return testsupport::run(cmd);
    };
    std::string info = tool({"/usr/bin/ntfsinfo", "-m", "-f"}).out;
    EXPECT_NE(info.find("Volume Version: 1.2"), std::string::npos) << info;
    EXPECT_NE(info.find("Volume Name: Fresh NT\n"), std::string::npos) << info;
    EXPECT_EQ(tool({"/usr/bin/ntfsfix", "-n"}).status, 0);
    std::string clusters = tool({"/usr/bin/ntfscluster", "-i", "-f"}).out;
    EXPECT_NE(clusters.find("sectors of free space   : " + std::to_string(g->freeSectors) + "\n"), std::string::npos)
        << clusters;
    // The system mounts it again: its files are served under the letter.
    std::vector<std::uint8_t> none;
    EXPECT_EQ(win32::LoadedMachine()->files().read_file("G:\\OLD.TXT", none).code, 2u);

    char relabel[] = "RENAMED";
    ASSERT_EQ(enLabel(g, relabel), KX_OK) << Trace();
    EXPECT_STREQ(g->label, "RENAMED");
    info = tool({"/usr/bin/ntfsinfo", "-m", "-f"}).out;
    EXPECT_NE(info.find("Volume Name: RENAMED\n"), std::string::npos) << info;
    EXPECT_EQ(tool({"/usr/bin/ntfsfix", "-n"}).status, 0);
}

// Characters fsck.fat takes out of a FAT label are refused by format, create
// and label alike, before anything is written.
TEST_F(Format, LabelsWithCharactersNoFatLabelHoldsChangeNothing) {
    Put(0, G_START, "KEEP.TXT", "kept");
    const auto table = Table(0);
    for (const char* bad : {"A,B", "A;B", "A+B", "A=B", "A[B", "A]B", "A.B", "A\x01"}) {
        SCOPED_TRACE(bad);
        std::string text = bad;
        EXPECT_EQ(enFormat(At(0, G_START), FS_FAT, text.data(), 0), KX_ERR_BAD_ARGUMENT);
        EXPECT_EQ(enLabel(At(0, G_START), text.data()), KX_ERR_BAD_ARGUMENT);
        EXPECT_EQ(enCreate(FreeAt(0, FREE0_START), FS_FAT, text.data(), CYL, FREE0_START, 0, '*'), KX_ERR_BAD_ARGUMENT);
        EXPECT_EQ(Type(0, G_START, "KEEP.TXT"), "kept");
        EXPECT_NE(PartOps::Label(0, G_START).find("TOOLS"), std::string::npos) << PartOps::Label(0, G_START);
        EXPECT_EQ(Table(0).size(), table.size());
    }
    auto fsck = Fsck(0, G_START, G_COUNT);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    // What the rule lets through, fsck.fat keeps.
    char good[] = "A-B_C!#$%&'";
    ASSERT_EQ(enFormat(At(0, G_START), FS_FAT, good, 0), KX_OK) << Trace();
    fsck = Fsck(0, G_START, G_COUNT);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    EXPECT_NE(PartOps::Label(0, G_START).find("A-B_C!#$%&'"), std::string::npos) << PartOps::Label(0, G_START);
}

class Label : public PartOps {};

TEST_F(Label, FatLabelIsWrittenAndFilesStay) {
    Put(0, G_START, "KEEP.TXT", "kept");
    struct Case {
        const char* label;
        const char* shown;
    };
    const Case cases[] = {{"Fresh", "Volume label is FRESH"}, {"", "has no label"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string text = c.label;
        EXPECT_EQ(enLabel(At(0, G_START), text.data()), KX_OK) << Trace();
        EXPECT_NE(PartOps::Label(0, G_START).find(c.shown), std::string::npos) << PartOps::Label(0, G_START);
        EXPECT_EQ(Type(0, G_START, "KEEP.TXT"), "kept");
        auto fsck = Fsck(0, G_START, G_COUNT);
        EXPECT_EQ(fsck.status, 0) << fsck.out;
    }
}

TEST_F(Label, LockedVolumeKeepsItsLabel) {
    Busy("G");
    char text[] = "OTHER";
    EXPECT_EQ(enLabel(At(0, G_START), text), KX_ERR_CANNOT_LOCK);
    EXPECT_NE(PartOps::Label(0, G_START).find("TOOLS"), std::string::npos);
}

}  // namespace

namespace {

using namespace enapitest;

class WindowsVolume : public PartOps {};

// The volume of the Windows directory can never be locked from Windows:
// every operation that needs the lock leaves it as it is.
TEST_F(WindowsVolume, OperationsThatNeedTheLockLeaveItAlone) {
    Put(0, C_START, "KEEP.TXT", "kept");
    struct Case {
        const char* name;
        KXRESULT (*run)(partition_info_tag*);
    };
    const Case cases[] = {
        {"format", [](partition_info_tag* p) { return enFormat(p, FS_FAT, nullptr, 0); }},
        {"label", [](partition_info_tag* p) {
             char text[] = "OTHER";
             return enLabel(p, text);
         }},
        {"delete", [](partition_info_tag* p) { return enDelete(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        partition_info_tag* cpi = At(0, C_START);
        ASSERT_NE(cpi, nullptr);
        EXPECT_EQ(c.run(cpi), KX_ERR_RUNNING_FROM_DRIVE);
        EXPECT_EQ(Entry(0, C_START).type, 0x04u);
        EXPECT_EQ(Type(0, C_START, "KEEP.TXT"), "kept");
        EXPECT_NE(PartOps::Label(0, C_START).find("SYSTEM"), std::string::npos);
        EXPECT_EQ(Device('C').empty(), false);
    }
    auto fsck = Fsck(0, C_START, 32067);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

}  // namespace
