// Texts, capabilities and widths of partitions of real machines.
#include <gtest/gtest.h>

#include "model/textformat.h"
#include "uilogic/columns.h"
#include "uilogic/mapsizer.h"
#include "uilogic/partcaps.h"
#include "uilogic/partrows.h"
#include "uilogic/vl_gui.h"
#include "uitext/strings.h"
#include "vmodel_fixture.h"

namespace {

// Finds partitions of the loaded engine by position or by file-system code. Both helpers go
// through engine, so a test has to call Load, or Make and then Start, before it uses them.
class PartitionTextTest : public vmtest::ModelTest {
protected:
    VPartition* Node(int disk, int index) { return engine->GetDrive(static_cast<u32>(disk))->GetPartition(static_cast<s16>(index)); }
    // Walks the disk in list order and returns the first match; later partitions with the same
    // code are out of its reach. ADD_FAILURE is used because gtest's ASSERT macros need a function
    // returning void, so a miss marks the test failed and gives nullptr.
    VPartition* FirstOf(int disk, u8 code) {
        for (VPartition* p = engine->GetDrive(static_cast<u32>(disk))->First(); p; p = p->Next())
            if (p->FS()->GetFSType() == code) return p;
        ADD_FAILURE() << "no code " << int(code) << " on disk " << disk;
        return nullptr;
    }
    VL_GUI gui;
};

TEST_F(PartitionTextTest, TypeTextsFollowTheCategory) {
    Load("mixed");
    VPartition* fat = FirstOf(0, 1);
    EXPECT_EQ(gui.GetPartTypeString(fat, true), fat->GetTypeName());
    EXPECT_EQ(gui.GetPartTypeString(fat, false), kxFormatText("%02X (Hex)  ", {u32{fat->Type()}}) + fat->GetTypeName());
    EXPECT_EQ(gui.GetPartTypeString(FirstOf(0, 5), true), "Extended");
    EXPECT_EQ(gui.GetPartTypeString(FirstOf(0, 5), false), "05 (Hex)  Extended");
    EXPECT_EQ(gui.GetPartTypeString(FirstOf(0, 9), true), "Linux Ext2");
    // Swap the engine does not recognise keeps the name of its type byte.
    VPartition* swap = engine->GetDrive(1)->GetPartition(1);
    ASSERT_EQ(swap->Type(), 0x82);
    EXPECT_EQ(gui.GetPartTypeString(swap, true), "Linux Swap");
    EXPECT_EQ(gui.GetPartTypeString(swap, false), "82 (Hex)  Linux Swap");
    // A free region has no type byte, so no hex prefix.
    VPartition* free = FirstOf(0, 3);
    EXPECT_EQ(gui.GetPartTypeString(free, true), "Free Space");
    EXPECT_EQ(gui.GetPartTypeString(free, false), "Free Space");
}

TEST_F(PartitionTextTest, HiddenFormsOnlyInTheShortText) {
    Load("fat");
    VPartition* fat32 = FirstOf(0, 13);
    ASSERT_EQ(fat32->Hide(0), KX_OK);
    ASSERT_TRUE(fat32->IsHidden());
    EXPECT_EQ(gui.GetPartTypeString(fat32, true), "Hidden FAT32");
    // The expectation is built after Hide, from the type byte and name the partition has by then,
    // so it holds even if hiding changes them.
    EXPECT_EQ(gui.GetPartTypeString(fat32, false),
              kxFormatText("%02X (Hex)  ", {u32{fat32->Type()}}) + fat32->GetTypeName());
    VPartition* fat16 = FirstOf(0, 1);
    ASSERT_EQ(fat16->Hide(0), KX_OK);
    EXPECT_EQ(gui.GetPartTypeString(fat16, true), "Hidden FAT");
}

TEST_F(PartitionTextTest, AnUnknownTypeIsNamedByItsCode) {
    Make("fat");
    // The logical FAT32 drive becomes a type the system does not know.
    auto r = testsupport::run({"sfdisk", "--part-type", Image(0).string(), "5", "66"});
    ASSERT_EQ(r.status, 0) << r.out;
    Start();
    VPartition* p = FirstOf(0, 0);
    ASSERT_EQ(p->GetFSCategory(), VCAT_OTHER);
    // The model names a type it does not know by its byte, so the short
    // form keeps that name rather than the file-system code.
    EXPECT_EQ(gui.GetPartTypeString(p, true), "Type 66");
    EXPECT_EQ(gui.GetPartTypeString(p, false), "66 (Hex)  Type 66");
}

TEST_F(PartitionTextTest, NameTextIsLetterLabelAndShortType) {
    Load("mixed");
    VPartition* c = FirstOf(0, 1);
    EXPECT_EQ(gui.GetPartNameString(c), "C:" + PartitionLabel(c) + " (" + gui.GetPartTypeString(c, true) + ")");
    // With neither letter nor label nothing precedes the type, and the blank before the bracket
    // stays.
    EXPECT_EQ(gui.GetPartNameString(FirstOf(0, 3)), " (Free Space)");
}

TEST_F(PartitionTextTest, ListRowColumns) {
    Load("mixed");
    VPartition* c = FirstOf(0, 1);
    EXPECT_EQ(GetColStringFromStr(GetPartitionListText(c, gui), 1), "C:" + PartitionLabel(c));
    std::string row = GetPartitionListText(c, gui);
    // Both size columns are compared through the same formatter, so these lines check which value
    // sits in which column, total in 3 and used in 4, not the number format.
    EXPECT_EQ(GetColStringFromStr(row, 3), gui.GetSizeString(SectorsToMB(c->Size()), true));
    EXPECT_EQ(GetColStringFromStr(row, 4), gui.GetSizeString(SectorsToMB(c->FS()->GetUsedSectors()), true));
    EXPECT_EQ(GetColStringFromStr(row, 7), "Primary");
    for (VPartition* p = engine->GetDrive(0)->First(); p; p = p->Next())
        if (p->Kind() == VPART_LOGICAL) {
            std::string text = GetPartitionListText(p, gui);
            EXPECT_EQ(text.substr(0, 4), "    ") << text;
            EXPECT_EQ(GetColStringFromStr(text, 7), "Logical");
        }
    // A free region without a letter.
    EXPECT_EQ(GetColStringFromStr(GetPartitionListText(FirstOf(0, 3), gui), 1).substr(0, 2), "*:");
}

// The boot indicator outranks the hidden state. With 0x80 a primary partition is Active even when
// hidden, while a logical one is told apart as Boot.Hid. or Bootable; with 0x00 only the hidden
// state counts.
TEST_F(PartitionTextTest, StatusColumnByActiveLogicalAndHidden) {
    Load("mixed");
    VPartition* p = FirstOf(0, 1);
    struct Case {
        u8 boot;
        u32 kind;
        bool hidden;
        const char* status;
    } cases[] = {
        {0x80, VPART_PRIMARY, false, "Active"}, {0x80, VPART_PRIMARY, true, "Active"},
        {0x80, VPART_LOGICAL, true, "Boot.Hid."}, {0x80, VPART_LOGICAL, false, "Bootable"},
        {0x00, VPART_PRIMARY, true, "Hidden"},  {0x00, VPART_LOGICAL, true, "Hidden"},
        {0x00, VPART_PRIMARY, false, "None"},
    };
    for (const Case& c : cases) {
        // All cases rewrite the same partition in memory, so each one has to set all three inputs
        // or it would inherit those of the case before.
        p->entry.bootIndicator = c.boot;
        p->partClass = c.kind;
        // A partition counts as hidden when it can be unhidden, so the VP_OP_UNHIDE bit is set or
        // cleared and the other operation bits stay as loaded.
        p->opFlags = c.hidden ? p->opFlags | VP_OP_UNHIDE : p->opFlags & ~VP_OP_UNHIDE;
        EXPECT_EQ(GetColStringFromStr(GetPartitionListText(p, gui), 6), c.status)
            << int(c.boot) << " " << c.kind << " " << c.hidden;
    }
}

TEST_F(PartitionTextTest, UnreadableAndUncheckedPartitions) {
    Load("mixed");
    VPartition* p = FirstOf(0, 1);
    p->FS()->checkFailed = 1;
    EXPECT_EQ(GetPartitionListText(p, gui), "C:" + PartitionLabel(p) + "|Check Failed| ");
    // checkFailed is still set, so this also shows that a bad partition table outranks a failed
    // check and replaces the letter and label as well.
    p->FS()->code = 8;
    p->pi->tableSector = 77;
    EXPECT_EQ(GetPartitionListText(p, gui), "Error|#77");
    PanelCapabilities caps = CapabilitiesOf(p);
    EXPECT_EQ(caps.caption, "Partition table error #77 found");
    EXPECT_EQ(caps.kind, fsOther);
    EXPECT_EQ(gui.GetPartTypeString(p, true), "BAD");
}

TEST_F(PartitionTextTest, MenuCaptionsAndDiskEntries) {
    Load("mixed");
    VPartition* c = FirstOf(0, 1);
    // The index counts from 0, the caption from 1. The "&" marks the digit as the menu's shortcut
    // key, which can be one character only, so index 9 gives a plain 10.
    EXPECT_EQ(PartitionMenuCaption(c, 0, gui), "&1 C:" + PartitionLabel(c));
    EXPECT_EQ(PartitionMenuCaption(c, 8, gui), "&9 C:" + PartitionLabel(c));
    EXPECT_EQ(PartitionMenuCaption(c, 9, gui), "10 C:" + PartitionLabel(c));
    // Without a letter and label the type names the item.
    EXPECT_EQ(PartitionMenuCaption(FirstOf(0, 3), 2, gui), "&3 Free Space");
    // An "&" of a label is shown as typed, with a letter or without one.
    for (VPartition* p : {c, FirstOf(0, 13)}) {
        CI_LABEL label(p);
        ASSERT_EQ(label.SetNewLabel("R&D", 0), KX_OK);
        ASSERT_EQ(label.ApplyLabel(0), KX_OK);
    }
    EXPECT_EQ(PartitionMenuCaption(c, 0, gui), "&1 C:R&&D");
    EXPECT_EQ(PartitionMenuCaption(FirstOf(0, 13), 9, gui), "10 R&&D");
    EXPECT_EQ(DriveMenuCaption(0), "Drive &1");
    EXPECT_EQ(DriveMenuCaption(8), "Drive &9");
    EXPECT_EQ(DriveMenuCaption(9), "Drive 10");
    VDrive* d = engine->GetDrive(0);
    // Widening the first factor makes the whole product 64 bits wide. The shift by 11 divides by
    // the 2048 sectors of a MB: 65535 * 255 * 63 = 1,052,819,775 sectors give 514,072, the rest
    // being dropped.
    u64 mb = (u64{d->geometry.cylinders} * d->geometry.heads * d->geometry.sectorsPerTrack) >> 11;
    EXPECT_EQ(DiskEntryText(0, d->geometry), "Disk 1 - " + std::to_string(mb) + " MB");
    // A disk of 2 TiB and more does not wrap.
    EXPECT_EQ(DiskEntryText(1, VGeometry{65535, 255, 63}), "Disk 2 - 514072 MB");
}

TEST_F(PartitionTextTest, CapabilitiesFollowTheLegalOperations) {
    Load("mixed");
    for (VPartition* p = engine->GetDrive(0)->First(); p; p = p->Next()) {
        PanelCapabilities caps = CapabilitiesOf(p);
        VFileSystem* fs = p->FS();
        EXPECT_EQ(caps.kind, FSTypeForCode(fs->GetFSType()));
        EXPECT_EQ(caps.isContainer, fs->GetFSType() == 5);
        EXPECT_EQ(caps.flags[CanFormat], fs->CanFormat() != 0);
        EXPECT_EQ(caps.flags[CanDelete], (p->GetOperations() & VP_OP_DELETE) != 0);
        EXPECT_EQ(caps.flags[CanCreate], (p->GetOperations() & VP_OP_CREATE) != 0);
        EXPECT_EQ(caps.flags[CanChgFATOpts], p->GetFSCategory() == VCAT_FAT);
        for (PartFlag f : {BMCanAdd, BMCanBeDefault, BMCanChgName, BMCanInstall, BMCanRemove, BMCanSetPrefs})
            EXPECT_FALSE(caps.flags[f]);
        // "*" is the letter of a partition without one; the panel then keeps the caption it has
        // instead of showing "*:".
        if (fs->GetDriveLetter() == '*')
            EXPECT_TRUE(caps.keepCaption);
        else
            EXPECT_EQ(caps.caption, std::string(1, fs->GetDriveLetter()) + ":");
    }
    // The loop only compares two sources, which could agree on "no" throughout; this pins that
    // free space does offer creation.
    EXPECT_TRUE(CapabilitiesOf(FirstOf(0, 3)).flags[CanCreate]);
}

// The index into kinds is the file-system code, so the order of the entries carries the meaning
// and the bound 18 has to match their number. Codes without a kind of their own give fsOther.
TEST(BlockKind, FileSystemCodes) {
    const TFSType kinds[] = {fsOther, fsFAT,   fsOther, fsFree,   fsNTFS,  fsExtended, fsOther, fsHPFS, fsOther,
                             fsLinux, fsOther, fsOther, fsLSwap, fsFAT32, fsOther,    fsOther, fsUnformatted, fsOther};
    for (u8 code = 0; code < 18; ++code) EXPECT_EQ(FSTypeForCode(code), kinds[code]) << int(code);
}

TEST(HideItems, CaptionsAndHandlerByFlags) {
    PartFlags f{};
    HideItems none = HideItemsFor(f);
    EXPECT_EQ(none.menuCaptionId, 797);
    EXPECT_FALSE(none.enabled);
    f[CanUnhide] = true;
    HideItems unhide = HideItemsFor(f);
    EXPECT_TRUE(unhide.enabled && unhide.unhide);
    EXPECT_EQ(GetString(unhide.menuCaptionId), "Unhi&de Partition...");
    // CanUnhide is still set here, so this is the case of both flags: hiding wins, and unhiding is
    // offered only while CanHide is off.
    f[CanHide] = true;
    HideItems hide = HideItemsFor(f);
    EXPECT_TRUE(hide.enabled);
    EXPECT_FALSE(hide.unhide);
    EXPECT_EQ(hide.popupCaptionId, 799);
}

}  // namespace
