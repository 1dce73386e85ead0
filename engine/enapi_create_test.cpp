// Creating and deleting partitions on the "mixed" and "empty" machines.
#include "enapi_test.h"

namespace {

using namespace enapitest;

class Create : public PartOps {};

// A FAT partition in primary and in logical free space: on cylinder
// boundaries, formatted, labelled and known to the system.
TEST_F(Create, FatPartitionIsPlacedFormattedAndLabelled) {
    struct Case {
        const char* name;
        u32 freeSector;
        u32 start;  // of the partition's data
        u32 count;
        char letter;
    };
    // The logical drive loses 63 sectors of its cylinder to the track with its boot record; the
    // primary starts on a cylinder boundary and keeps all of it.
    const Case cases[] = {
        {"primary", FREE0_START, FREE0_START, CYL, 'K'},
        {"logical", LOGICAL_FREE_START, LOGICAL_FREE_START + 63, CYL - 63, 'L'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An array, since enCreate takes a writable char pointer; the volume holds the label in
        // capitals.
        char label[] = "made";
        EXPECT_EQ(enCreate(FreeAt(0, c.freeSector), FS_FAT, label, CYL, c.freeSector, 0, c.letter), KX_OK)
            << Trace();
        SfPart e = Entry(0, c.start);
        EXPECT_EQ(e.size, c.count);
        EXPECT_EQ(e.type, 0x01u);
        auto fsck = Fsck(0, c.start, c.count);
        EXPECT_EQ(fsck.status, 0) << fsck.out;
        EXPECT_NE(Label(0, c.start).find("MADE"), std::string::npos) << Label(0, c.start);
        // The list in memory must agree with the table that sfdisk read from the image.
        partition_info_tag* p = At(0, c.start);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->fsKind, FS_FAT);
        EXPECT_EQ(p->driveLetter, c.letter);
        EXPECT_NE(Device(c.letter).find("\\Device\\Harddisk0\\Partition"), std::string::npos)
            << Device(c.letter);
    }
    // The neighbours are as they were.
    EXPECT_EQ(Fsck(0, G_START, G_COUNT).status, 0);
    EXPECT_EQ(Fsck(0, FAT32_START, 80262).status, 0);
}

TEST_F(Create, FailuresLeaveTheTableAsItWas) {
    struct Case {
        const char* name;
        u32 freeSector;  // 0: G: is given as the free region
        u8 kind;
        u32 start;
        KXRESULT code;
    };
    // The first two are refused before any placement. The third gets as far as PlacePrimary, which
    // looks no further than the one cylinder asked for, and G: stands there. It also shows that a
    // null label passes the label check, which comes earlier.
    const Case cases[] = {
        {"target is not free space", 0, FS_FAT, FREE0_START, KX_ERR_NOT_FREE_SPACE},
        {"a second extended partition", FREE0_START, FS_EXTENDED, FREE0_START, KX_ERR_NO_ROOM},
        {"no room at the place asked for", FREE0_START, FS_FAT, G_START, KX_ERR_NO_ROOM},
    };
    const auto before = Table(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        partition_info_tag* target = c.freeSector ? FreeAt(0, c.freeSector) : At(0, G_START);
        EXPECT_EQ(enCreate(target, c.kind, nullptr, CYL, c.start, 0, '*'), c.code);
        // Compares the number of entries, not their contents.
        EXPECT_EQ(Table(0).size(), before.size());
    }
}

TEST_F(Create, WriteFaultOnTheTableCreatesNothing) {
    // Sector 0 holds the primary entries, so the table write itself fails and no format is
    // reached.
    Reopen("[faults]\ndisk0.write.0 = 29");
    const auto before = Table(0);
    EXPECT_EQ(enCreate(FreeAt(0, FREE0_START), FS_FAT, nullptr, CYL, FREE0_START, 0, '*'), KX_ERR_WRITE_FAULT);
    EXPECT_EQ(Table(0).size(), before.size());
    EXPECT_EQ(Entry(0, FREE0_START).size, 0u);
}

// A format that fails takes the new entry away again.
TEST_F(Create, FailedFormatRemovesTheEntry) {
    // The table write goes through and the fault waits inside the new volume, so the format hits
    // it and UndoCreate has an entry to remove.
    Reopen("[faults]\ndisk0.write." + std::to_string(FREE0_START + 2) + " = 29");
    const auto before = Table(0);
    EXPECT_EQ(enCreate(FreeAt(0, FREE0_START), FS_FAT, nullptr, CYL, FREE0_START, 0, '*'), KX_ERR_WRITE_FAULT)
        << Trace();
    EXPECT_EQ(Table(0).size(), before.size());
    EXPECT_EQ(Entry(0, FREE0_START).size, 0u);
    // The undo also rebuilds the free records, so the region can be found again at its old start.
    EXPECT_NE(FreeAt(0, FREE0_START), nullptr);
}

class CreateOnEmpty : public PartOps {
protected:
    void SetUp() override {
        // Calls the MachineTest set-up directly and then makes the "empty" machine, which has to
        // exist before Open.
        MachineTest::SetUp();
        Make("empty");
        Open();
    }
};

// An unformatted partition gets the type its size would have as FAT and
// stays unformatted.
TEST_F(CreateOnEmpty, UnformattedTypeFollowsTheSize) {
    struct Case {
        u32 cylinders;
        unsigned type;
    };
    // With 16065 sectors to a cylinder, less the first track of 63, the sizes are 32067, 48132 and
    // 80262. The first is below 0x8000, the second below 0x10000 and the third above both.
    const Case cases[] = {{2, 0x01}, {3, 0x04}, {5, 0x06}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cylinders);
        // A fresh disk for each size, so that the free region at sector 63 is there again.
        Remake("empty");
        Open();
        // The request starts at sector 0, but the partition lands on 63 and still ends with the
        // last cylinder asked for.
        ASSERT_EQ(enCreate(FreeAt(0, 63), FS_UNFORMATTED, nullptr, c.cylinders * CYL, 0, 0, '*'), KX_OK) << Trace();
        SfPart e = Entry(0, 63);
        EXPECT_EQ(e.size, c.cylinders * CYL - 63);
        EXPECT_EQ(e.type, c.type);
        EXPECT_EQ(At(0, 63)->fsKind, FS_UNFORMATTED);
    }
}

// An extended partition never starts in cylinder 0; a logical drive at its
// start takes the place of its empty first boot record.
TEST_F(CreateOnEmpty, ExtendedPartitionThenALogicalDriveAtItsStart) {
    // Five cylinders from sector 0 end up as four: the start moves to cylinder 1 and the end
    // stays.
    ASSERT_EQ(enCreate(FreeAt(0, 63), FS_EXTENDED, nullptr, 5 * CYL, 0, 0, '*'), KX_OK) << Trace();
    SfPart e = Entry(0, CYL);
    EXPECT_EQ(e.size, 4 * CYL);
    EXPECT_EQ(e.type, 0x05u);
    char label[] = "inner";
    // The free region begins after the empty boot record, at CYL + 63, but the start asked for is
    // CYL itself. PlaceLogical finds that unused record exactly there and drops it; otherwise the
    // drive would be pushed a cylinder on.
    ASSERT_EQ(enCreate(FreeAt(0, CYL + 63), FS_FAT, label, 2 * CYL, CYL, 0, '*'), KX_OK) << Trace();
    SfPart l = Entry(0, CYL + 63);
    EXPECT_EQ(l.size, 2 * CYL - 63);
    EXPECT_EQ(l.type, 0x01u);
    auto fsck = Fsck(0, CYL + 63, 2 * CYL - 63);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    EXPECT_NE(Label(0, CYL + 63).find("INNER"), std::string::npos);
}

class Delete : public PartOps {};

// G: is the primary and the FAT32 volume the logical drive.
TEST_F(Delete, PrimaryAndLogicalEntriesGoAndTheRestStays) {
    Put(0, C_START, "KEEP.TXT", "kept");
    ASSERT_NE(Device('G'), "");
    ASSERT_EQ(enDelete(At(0, G_START)), KX_OK) << Trace();
    EXPECT_EQ(Entry(0, G_START).size, 0u);
    EXPECT_EQ(Device('G'), "") << "the system no longer knows G:";
    // enDelete rebuilds the free records, so the gap shows up at the old start.
    EXPECT_NE(FreeAt(0, G_START), nullptr);
    ASSERT_EQ(enDelete(At(0, FAT32_START)), KX_OK) << Trace();
    EXPECT_EQ(Entry(0, FAT32_START).size, 0u);

    // Taking one logical drive out must leave the chain whole, or sfdisk would no longer reach
    // this one.
    EXPECT_EQ(Entry(0, 160713).size, 16002u) << "the ext2 logical drive stays";
    EXPECT_EQ(Type(0, C_START, "KEEP.TXT"), "kept");
    EXPECT_EQ(Fsck(0, C_START, 32067).status, 0);
}

// The boot files follow a delete only once the entry is gone.
TEST_F(Delete, BootFilesAreRenumberedOnlyAfterTheEntryWent) {
    // The failed write stops enDelete before its fix-ups, so the trace must not name them.
    Reopen("[faults]\ndisk0.write.0 = 29");
    EXPECT_EQ(enDelete(At(0, G_START)), KX_ERR_WRITE_FAULT);
    EXPECT_EQ(Trace().find("UpdateDLAndDNs"), std::string::npos);
    EXPECT_EQ(Entry(0, G_START).size, G_COUNT);

    // A new machine without the fault lets the same delete run to its end, which shows that the
    // trace does name the fix-up when it runs.
    Remake("mixed");
    Open();
    ASSERT_EQ(enDelete(At(0, G_START)), KX_OK);
    EXPECT_NE(Trace().find("UpdateDLAndDNs"), std::string::npos);
}

TEST_F(Delete, LockedVolumeStays) {
    Busy("G");
    // enDelete takes the lock before it touches the table, so a refusal leaves the entry at its
    // full size.
    EXPECT_EQ(enDelete(At(0, G_START)), KX_ERR_CANNOT_LOCK);
    EXPECT_EQ(Entry(0, G_START).size, G_COUNT);
}

}  // namespace
