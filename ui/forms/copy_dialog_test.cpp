// The copy dialog driven through its controls: the target chosen in the
// list or the map, the copy queued and applied, the result read back by
// sfdisk, fsck.fat and mtools.
#include <QComboBox>

#include "dialog_driver.h"
#include "uiforms/dlgcopy.h"
#include "uilogic/partrows.h"
#include "uilogic/vl_gui.h"
#include "vmodel/vfilesystem.h"

namespace {

using opdialogs::Child;

class CopyDialogTest : public opdialogs::DialogTest {
protected:
    static void ClickLine(TColumnList* list, int line) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(line)).center());
    }
    static void ChooseDisk(TdlgCopy& d, int disk) {
        d.cbxDrives->setCurrentIndex(disk);
        emit d.cbxDrives->activated(disk);
    }
    std::string Serial(int disk, u32 start) {
        auto r = testsupport::run({"minfo", "-i", ImageAt(disk, start), "::"});
        EXPECT_EQ(r.status, 0) << r.out;
        auto at = r.out.find("serial number: ");
        return at == std::string::npos ? "" : r.out.substr(at + 15, 9);
    }
};

TEST_F(CopyDialogTest, CopyIntoFreeSpaceOfAnotherDiskAppliedAtOnce) {
    Make("mixed");
    Open();
    VPartition* source = Labelled("TOOLS");
    ASSERT_NE(source, nullptr);
    const u32 sourceStart = source->Start(), sourceSize = source->Size();
    const auto sums = Sums(0, sourceStart);
    ASSERT_FALSE(sums.empty());
    const auto tableBefore = entest::SfdiskTable(Image(1));
    Select(source);

    int chosenLine = -1;
    driver.On("TdlgCopy", {[&](QDialog& dlg) {
        auto& d = dynamic_cast<TdlgCopy&>(dlg);
        EXPECT_EQ(d.lblSrcPartVal->text().toStdString(), gCIUI->GetPartNameString(source));
        ChooseDisk(d, 1);
        EXPECT_EQ(d.Command()->GetTargetDrive(), 1);
        // The last region that fits, so that the click changes the target.
        for (int i = 0; i < d.lbxPartList->count(); ++i)
            if (d.lbxPartList->GetVal(i) != 0) chosenLine = i;
        EXPECT_GE(chosenLine, 0) << "disk 2 has room for the copy";
        ClickLine(d.lbxPartList, chosenLine);
        EXPECT_EQ(d.Command()->GetTargetIndex(), chosenLine);
        EXPECT_TRUE(d.PanelForLine(chosenLine)->IsSelected());
        opdialogs::Screenshot(d, "dialog-copy");
        d.btnOK->click();
        return true;
    }});
    window->Action("mnuCopy")->trigger();
    ASSERT_EQ(driver.results, std::vector<int>{mrOK});
    for (auto& b : driver.boxes) ADD_FAILURE() << b.caption << ": " << b.text;
    EXPECT_EQ(window->barStatus1->text(), "1 operation pending");
    VPartition* region = gVEngine->GetDrive(1)->GetPartition(static_cast<s16>(chosenLine));
    ASSERT_NE(region, nullptr);

    ApplyAtOnce();
    for (auto& b : driver.boxes) ADD_FAILURE() << b.caption << ": " << b.text;

    // The new entry of disk 2 as sfdisk reads it: the source's type, room
    // for every sector of it.
    std::vector<entest::SfPart> added;
    for (const entest::SfPart& p : entest::SfdiskTable(Image(1))) {
        bool old = false;
        for (const entest::SfPart& q : tableBefore) old = old || (q.start == p.start && q.size == p.size);
        if (!old && p.type != 5) added.push_back(p);
    }
    ASSERT_EQ(added.size(), 1u);
    EXPECT_GE(added[0].size, sourceSize);
    EXPECT_EQ(added[0].type, entest::SfdiskEntry(Image(0), sourceStart).type);
    const u32 copyStart = static_cast<u32>(added[0].start);
    auto fsck = FsckCopy(1, copyStart, static_cast<u32>(added[0].size));
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    EXPECT_EQ(Sums(1, copyStart), sums);
    EXPECT_NE(Serial(1, copyStart), Serial(0, sourceStart));
    // The source is as it was.
    EXPECT_EQ(Sums(0, sourceStart), sums);
    EXPECT_EQ(FsckCopy(0, sourceStart, sourceSize).status, 0);
}

// The list and the map show one disk at a time and follow each other: a
// line or block that cannot take the copy passes the choice on.
TEST_F(CopyDialogTest, ListAndMapChooseOnlyRegionsThatHoldTheCopy) {
    Make("mixed");
    Open();
    VPartition* source = Labelled("TOOLS");
    ASSERT_NE(source, nullptr);
    Select(source);
    driver.On("TdlgCopy", {[&](QDialog& dlg) {
        auto& d = dynamic_cast<TdlgCopy&>(dlg);
        ChooseDisk(d, 1);
        VDrive* drive = gVEngine->GetDrive(1);
        const int n = d.lbxPartList->count();
        EXPECT_EQ(n, drive->GetPartitionCount());
        std::vector<int> holding;
        for (int i = 0; i < n; ++i) {
            VPartition* p = drive->GetPartition(static_cast<s16>(i));
            const bool holds = p->CanHold(source) != 0;
            EXPECT_EQ(d.lbxPartList->GetVal(i) != 0, holds) << i;
            TPartPanel* block = d.PanelForLine(i);
            EXPECT_EQ(block->Tag, i);
            EXPECT_EQ(block->FSType() == fsNone, !holds) << i;
            const std::string line = d.lbxPartList->GetStr(i);
            EXPECT_EQ(line.rfind("    ", 0) == 0, p->Kind() == VPART_LOGICAL) << line;
            auto* holder = qobject_cast<TPartPanel*>(block->parentWidget());
            EXPECT_EQ(holder && holder->IsContainer, p->Kind() == VPART_LOGICAL) << i;
            if (holds) holding.push_back(i);
        }
        EXPECT_GE(holding.size(), 2u) << "the test needs two regions that fit";
        EXPECT_EQ(d.Command()->GetTargetIndex(), holding.front());

        // A line that cannot hold the copy: the next one that can, forward
        // from it and round the end of the disk.
        int blocked = -1;
        for (int i = holding.front() + 1; i < n && blocked < 0; ++i)
            if (d.lbxPartList->GetVal(i) == 0) blocked = i;
        if (blocked < 0) {
            ADD_FAILURE() << "the test needs a region that cannot hold the copy";
            d.btnCancel->click();
            return true;
        }
        ClickLine(d.lbxPartList, blocked);
        int expected = holding.front();
        for (int h : holding)
            if (h > blocked) {
                expected = h;
                break;
            }
        EXPECT_EQ(d.lbxPartList->currentRow(), expected);
        EXPECT_EQ(d.Command()->GetTargetIndex(), expected);
        EXPECT_TRUE(d.PanelForLine(expected)->IsSelected());

        // Keys move one line; landing where the copy cannot go passes on,
        // backwards after Up; Up on the first line wraps to the last.
        d.lbxPartList->setFocus();
        d.lbxPartList->setCurrentRow(0);
        QTest::keyClick(d.lbxPartList, Qt::Key_Up);
        int back = holding.back();
        EXPECT_EQ(d.lbxPartList->currentRow(), back);
        EXPECT_EQ(d.Command()->GetTargetIndex(), back);
        EXPECT_EQ(d.backwards, 0);

        // A grey block changes nothing; a block that fits is chosen with its line.
        const int before = d.Command()->GetTargetIndex();
        QTest::mouseClick(d.PanelForLine(blocked), Qt::LeftButton, {}, QPoint(2, 2));
        EXPECT_EQ(d.Command()->GetTargetIndex(), before);
        QTest::mouseClick(d.PanelForLine(holding.front()), Qt::LeftButton, {}, QPoint(2, 2));
        EXPECT_EQ(d.Command()->GetTargetIndex(), holding.front());
        EXPECT_EQ(d.lbxPartList->currentRow(), holding.front());
        int selected = 0;
        for (int i = 0; i < n; ++i) selected += d.PanelForLine(i)->IsSelected();
        EXPECT_EQ(selected, 1);
        d.btnCancel->click();
        return true;
    }});
    window->Action("mnuCopy")->trigger();
    EXPECT_EQ(driver.results, std::vector<int>{mrCancel});
    EXPECT_EQ(window->barStatus1->text(), "0 operations pending");
}

// Refusals: a partition too large for every free region of every disk
// cannot be copied from the menus, and a dialog opened for it all the same
// has nothing to confirm; nothing is queued and no disk is written.
TEST_F(CopyDialogTest, NoRegionLargeEnoughAnywhereLeavesNothingToConfirm) {
    Make("mixed");
    Open();
    VPartition* source = Labelled("BIGDATA");
    ASSERT_NE(source, nullptr);
    Select(source);
    auto digest = [&](int disk) { return testsupport::run({"sha256sum", Image(disk).string()}).out; };
    const std::string before0 = digest(0), before1 = digest(1);
    for (const char* entry : {"mnuCopy", "mnuCopyPup", "tbbtnCopy"}) {
        ASSERT_NE(window->Action(entry), nullptr) << entry;
        EXPECT_FALSE(window->Action(entry)->isEnabled()) << entry;
    }
    window->Action("mnuCopy")->trigger();
    EXPECT_TRUE(driver.shown.empty());

    driver.On("TdlgCopy", {[&](QDialog& dlg) {
        auto& d = dynamic_cast<TdlgCopy&>(dlg);
        for (int disk = 0; disk < d.cbxDrives->count(); ++disk) {
            ChooseDisk(d, disk);
            EXPECT_EQ(d.Command()->GetTargetIndex(), CI_NO_TARGET);
            EXPECT_FALSE(d.btnOK->isEnabled()) << disk;
            EXPECT_FALSE(d.lbxPartList->isEnabled()) << disk;
            for (int i = 0; i < d.lbxPartList->count(); ++i) {
                EXPECT_EQ(d.lbxPartList->GetVal(i), 0);
                EXPECT_EQ(d.PanelForLine(i)->FSType(), fsNone);
            }
        }
        EXPECT_EQ(d.cbxDrives->itemText(1).toStdString(), DiskEntryText(1, gVEngine->GetDrive(1)->geometry));
        opdialogs::Screenshot(d, "dialog-copy-no-room");
        d.btnOK->click();
        d.btnCancel->click();
        return true;
    }});
    auto dialog = std::make_unique<TdlgCopy>(window.get());
    EXPECT_EQ(driver.RunModal(*dialog), mrCancel);
    dialog.reset();
    EXPECT_EQ(window->barStatus1->text(), "0 operations pending");
    EXPECT_TRUE(driver.boxes.empty());
    window.reset();
    EXPECT_EQ(digest(0), before0);
    EXPECT_EQ(digest(1), before1);
}

}  // namespace
