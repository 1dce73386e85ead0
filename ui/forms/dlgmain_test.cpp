/*
 * Runs the main window on prepared machines and checks what it shows against the engine's model
 * and against the partition tables as sfdisk reads them. A test calls Make to set up a machine and
 * then Open to create the window, and after that drives it through clicks, actions or direct
 * calls. Message boxes are collected in services.boxes, and services.answers supplies the replies,
 * so no test waits for a user. The globals gCurDisk and gCurPartition tell which disk and
 * partition the window has selected.
 */
#include <QComboBox>
#include <QMenu>
#include <cmath>

#include "forms_fixture.h"
#include "uilogic/columns.h"
#include "uilogic/vl_gui.h"
#include "vmodel/vfilesystem.h"
#include "win32/user.h"

namespace {

using formstest::WindowTest;

// Formats a size with the window's own routine, so the tests compare values and do not repeat the
// rules for rounding and units.
std::string Fmt(double mb) { return VL_GUI().GetSizeString(mb, true); }

class MainWindowLayouts : public WindowTest, public testing::WithParamInterface<const char*> {};

// What every disk of every machine shows: one row and one block per node,
// sizes as sfdisk reads the tables, widths in proportion, and exactly the
// operations the model allows.
TEST_P(MainWindowLayouts, RowsBlocksAndOperationsFollowTheDisks) {
    // Make must come before Open, since the window shows the disks it finds when it opens.
    Make(GetParam());
    Open();
    for (u16 disk = 0; disk < gVEngine->GetDriveCount(); ++disk) {
        window->SelectDrive(disk);
        // Lets pending layout and resize events run first, because the block widths are read
        // further down.
        QApplication::processEvents();
        VDrive* d = gVEngine->GetDrive(disk);
        ASSERT_EQ(window->lbxPartList->count(), d->GetPartitionCount());
        // Every used node stands in the table as sfdisk reads it, with its size.
        std::vector<Entry> table = SfdiskEntries(disk);
        // Together with the count at the end this checks both directions: each used node must be
        // in the table, and the table must hold nothing that the model lacks.
        int matched = 0;
        for (s16 j = 0; j < d->GetPartitionCount(); ++j) {
            VPartition* p = d->GetPartition(j);
            const std::string row = window->lbxPartList->GetStr(j);
            // Free space is a node with its own row, but a partition table has no entry for it.
            if (p->IsFree()) continue;
            bool found = false;
            for (const Entry& e : table)
                if (e.start == p->Start() && e.size == p->Size()) found = true;
            EXPECT_TRUE(found) << GetParam() << " disk " << disk << " row " << row;
            matched += found;
            // Columns count from one here, so 3 is Size. Sizes are in sectors of 512 bytes and
            // 2048 of them make a megabyte: 204800 sectors are 100 MB.
            EXPECT_EQ(GetColStringFromStr(row, 3), Fmt(p->Size() / 2048.0)) << row;
        }
        EXPECT_EQ(matched, static_cast<int>(table.size())) << GetParam() << " disk " << disk;

        // Blocks of the top row: widths in proportion to their sizes within
        // a pixel, once the 13-pixel minimum and the frame are allowed for.
        const int host = window->pnlDiskMapBase->width();
        const int n = d->GetPartitionCount();
        bool extended = false;
        for (s16 j = 0; j < n; ++j) extended = extended || d->GetPartition(j)->IsContainer();
        // Pixels per megabyte once 12 pixels for each node are set aside. For example, a map 608
        // wide with four nodes and no extended partition leaves 608 + 2 + 4 - 48 = 566 pixels, and
        // on a disk of 1000 MB that gives 0.566 pixels per MB. The max keeps the scale from going
        // negative when there are many nodes.
        const double perMB = std::max(0, host + 2 + (extended ? 0 : 4) - n * 12) / (d->knownEnd / 2048.0);
        int extra = 0;
        for (s16 j = 0; j < n; ++j) {
            VPartition* p = d->GetPartition(j);
            TPartPanel* b = window->GetPartPanel(j);
            ASSERT_NE(b, nullptr) << j;
            EXPECT_EQ(b->Tag, j);
            const double ideal = p->Size() / 2048.0 * perMB;
            // The width of an extended block follows from the logical blocks inside it, so it is
            // not compared with its own size.
            if (p->IsContainer()) continue;
            const bool lettered = p->FS()->GetDriveLetter() != '*';
            if (lettered && ideal < 13) {
                // A block of 10 MB at 0.566 pixels per MB would be 5.66 wide. It is raised to 13,
                // which adds 13 - 5 = 8 to extra, and with 6 pixels of frame the widget is 19
                // wide.
                extra += 13 - static_cast<int>(ideal);
                EXPECT_EQ(b->width(), 19) << j;
                continue;
            }
            // The largest block gives up what the small ones gained.
            EXPECT_LE(std::abs(b->width() - 6 - ideal), 1.0 + extra) << GetParam() << " block " << j;
        }
        // The extended block holds its logical blocks.
        for (s16 j = 0; j < n; ++j) {
            if (d->GetPartition(j)->Kind() != VPART_LOGICAL) continue;
            // The cast gives null when the parent is not a block, so a logical block placed
            // straight on the map fails the check and does not crash it.
            auto* holder = qobject_cast<TPartPanel*>(window->GetPartPanel(j)->parentWidget());
            EXPECT_TRUE(holder && holder->IsContainer) << j;
        }

        // Selecting each block enables exactly its legal operations.
        for (s16 j = 0; j < n; ++j) {
            VPartition* p = d->GetPartition(j);
            TPartPanel* b = window->GetPartPanel(j);
            QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(3, 3));
            QApplication::processEvents();
            // Stops the test here if the click did not select the block, since the checks below
            // would then describe another partition.
            ASSERT_EQ(gCurPartition, j);
            EXPECT_EQ(window->lbxPartList->currentRow(), j);
            EXPECT_TRUE(b->IsSelected());
            VFileSystem* fs = p->FS();
            // The expected states are read from the model for each node, so the test holds no list
            // of its own of what a machine allows. Menu, popup and toolbar names are mixed to show
            // that all three get the same state.
            const u32 ops = p->GetOperations();
            struct {
                const char* action;
                bool legal;
            } expected[] = {
                {"mnuFormat", fs->CanFormat() != 0},       {"tbbtnFormat", fs->CanFormat() != 0},
                {"mnuCopyPup", fs->CanCopy() != 0},        {"mnuCheck", fs->CanCheck() != 0},
                {"tbbtnInfo", fs->CanCheckInfo() != 0},    {"mnuLabel", fs->CanSetLabel() != 0},
                {"mnuDelete", (ops & VP_OP_DELETE) != 0},  {"tbbtnCreate", (ops & VP_OP_CREATE) != 0},
                {"mnuSetActive", (ops & VP_OP_SET_ACTIVE) != 0},
                {"mnuMoveResize", fs->CanMove() || fs->CanResize()},
                {"mnuResizeRoot", fs->CanResizeRoot() != 0}, {"mnuBadSectRetest", fs->CanRetestBadSects() != 0},
                {"mnuCvtToFAT32", fs->CanConvertTo(13) != 0}, {"mnuChgDrvLetterPup", fs->CanChgDriveLetter() != 0},
                {"mnuHidePart", (ops & (VP_OP_HIDE | VP_OP_UNHIDE)) != 0},
            };
            // Both outcomes are checked, so an action left enabled for an illegal operation fails
            // as well.
            for (auto& e : expected)
                EXPECT_EQ(window->Action(e.action)->isEnabled(), e.legal) << GetParam() << " " << j << " " << e.action;
            // Only one block is selected at a time.
            for (s16 k = 0; k < n; ++k) EXPECT_EQ(window->GetPartPanel(k)->IsSelected(), k == j);
        }
    }
}

// Each name is passed to Make and also becomes the end of the test's name, where only letters,
// digits and underscores are allowed.
INSTANTIATE_TEST_SUITE_P(Machines, MainWindowLayouts, testing::Values("fat", "mixed", "demo", "handover"),
                         [](const testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

TEST_F(WindowTest, DrivesMenuAndPendingOperations) {
    Make("fat");
    Open();
    // With a single disk there is nothing to switch to, so the Drives menu is hidden.
    EXPECT_FALSE(window->mnuDrives->menuAction()->isVisible());
    EXPECT_EQ(window->barStatus1->text(), "0 operations pending");
    EXPECT_FALSE(window->Action("mnuApplyChanges")->isEnabled());
    EXPECT_FALSE(window->btnApply->isVisible());
    EXPECT_EQ(window->minimumSize(), QSize(636, 450));

    // An operation queued through the model shows at once.
    VDrive* d = gVEngine->GetDrive(0);
    // The loop does not stop at a match, so the last FAT32 partition on the disk is used.
    VPartition* fat32 = nullptr;
    for (VPartition* p = d->First(); p; p = p->Next())
        if (p->FS()->GetFSType() == 13) fat32 = p;
    ASSERT_NE(fat32, nullptr);
    ASSERT_EQ(fat32->Hide(1), KX_OK);
    // Hide went straight to the model, past the window's handlers, so the window has to be told to
    // redraw.
    window->RefreshDisplay();
    EXPECT_EQ(window->barStatus1->text(), "1 operation pending");
    EXPECT_TRUE(window->Action("ttbtnApply")->isEnabled());
    EXPECT_TRUE(window->btnApply->isVisible());
    EXPECT_EQ(GetColStringFromStr(window->lbxPartList->GetStr(fat32->Index()), 2), "Hidden FAT32");
    // Unhiding does not cancel the earlier hide; it is queued as an operation of its own. Hide,
    // unhide and the hide of the first partition make three.
    ASSERT_EQ(fat32->Unhide(1), KX_OK);
    VPartition* c = d->First();
    ASSERT_EQ(c->Hide(1), KX_OK);
    window->RefreshDisplay();
    EXPECT_EQ(window->barStatus1->text(), "3 operations pending");

    // Discard reads the disks again.
    window->Action("mnuDiscardChanges")->trigger();
    EXPECT_EQ(window->barStatus1->text(), "0 operations pending");
}

TEST_F(WindowTest, TwoDisksGetDriveItemsAndTheComboSwitches) {
    Make("mixed");
    Open();
    ASSERT_TRUE(window->mnuDrives->menuAction()->isVisible());
    QList<QAction*> items = window->mnuDrives->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), "Drive &1");
    EXPECT_EQ(items[1]->text(), "Drive &2");
    EXPECT_TRUE(items[0]->isChecked());
    // Moves the selection off partition 0 first, so that the check after the switch shows that it
    // was really reset.
    window->PartPanelClick(window->GetPartPanel(2));
    items[1]->trigger();
    EXPECT_EQ(gCurDisk, 1);
    EXPECT_EQ(gCurPartition, 0);
    EXPECT_EQ(window->cbxDrives->currentIndex(), 1);
    // The items are fetched anew, which also holds if switching the disk rebuilds the menu.
    EXPECT_TRUE(window->mnuDrives->actions()[1]->isChecked());
    EXPECT_FALSE(window->mnuDrives->actions()[0]->isChecked());
    // Labels count disks from one while indexes count from zero, so item 1 is Disk 2. The first
    // nine characters are the fixed part before the disk's details.
    EXPECT_EQ(window->cbxDrives->itemText(1).left(9), "Disk 2 - ");
}

TEST_F(WindowTest, SelectionStaysTheSameThroughPanelListAndMenu) {
    Make("mixed");
    Open();
    window->mnuPartitions->actions()[2]->trigger();
    EXPECT_EQ(gCurPartition, 2);
    EXPECT_TRUE(window->GetPartPanel(2)->IsSelected());
    EXPECT_EQ(window->lbxPartList->currentRow(), 2);
    // A right press on a row selects it before the popup.
    QRect r = window->lbxPartList->visualItemRect(window->lbxPartList->item(4));
    // The press goes to the viewport, because that is where eventFilter looks for it and what
    // visualItemRect's coordinates refer to. Row 4 differs from the current row 2, so the press
    // has to change something.
    QTest::mousePress(window->lbxPartList->viewport(), Qt::RightButton, {}, r.center());
    EXPECT_EQ(gCurPartition, 4);
    EXPECT_TRUE(window->GetPartPanel(4)->IsSelected());
    EXPECT_TRUE(window->mnuPartitions->actions()[4]->isChecked());
    EXPECT_FALSE(window->mnuPartitions->actions()[2]->isChecked());
}

TEST_F(WindowTest, EasterEggNeedsBothKeys) {
    Make("fat");
    Open();
    QAction* muscle = window->Action("mnuConvertFATtoMuscle");
    // Each key alone must do nothing. These presses come first because the item stays visible once
    // it is shown.
    QTest::mousePress(window->Panel6, Qt::LeftButton, Qt::ShiftModifier, QPoint(5, 5));
    QTest::mousePress(window->Panel6, Qt::LeftButton, Qt::ControlModifier, QPoint(5, 5));
    EXPECT_FALSE(muscle->isVisible());
    EXPECT_TRUE(services.boxes.empty());
    QTest::mousePress(window->Panel6, Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, QPoint(5, 5));
    EXPECT_TRUE(muscle->isVisible());
    ASSERT_EQ(services.boxes.size(), 1u);
    EXPECT_EQ(services.boxes[0].caption, "Easter egg enabled");
}

TEST_F(WindowTest, UnformattedOrExtendedDeleteAsksOnlyOKCancel) {
    Make("fat");
    Open();
    VDrive* d = gVEngine->GetDrive(0);
    VPartition* ext = nullptr;
    for (VPartition* p = d->First(); p; p = p->Next())
        if (p->IsContainer()) ext = p;
    ASSERT_NE(ext, nullptr);
    // mnuDeleteClick acts on the current selection, so the extended partition has to be selected
    // first.
    window->PartPanelClick(window->GetPartPanel(ext->Index()));
    // The answer is put in place before the call, because the box is answered while mnuDeleteClick
    // is still running. Cancelling must leave nothing queued.
    services.answers = {MsgAnswer::cancel};
    window->mnuDeleteClick();
    ASSERT_EQ(services.boxes.size(), 1u);
    EXPECT_EQ(services.boxes[0].caption, "Delete Partition");
    EXPECT_EQ(services.boxes[0].text, "Are you sure you want to delete this partition?");
    EXPECT_FALSE(gVEngine->HasPendingOperations());
}

TEST_F(WindowTest, AnEntryWhoseDialogIsNotThereSaysSo) {
    Make("fat");
    Open();
    // An entry no dialog was registered for.
    window->OpenRegistered("mnuNoSuchDialogClick");
    // The failure is reported through a single box, and the call returns normally.
    ASSERT_EQ(services.boxes.size(), 1u);
    EXPECT_EQ(services.boxes[0].text, "Error #991\nUnable to create the dialog");
}

TEST_F(WindowTest, ErrorDumpOnTheSwitch) {
    Make("fat");
    Open({"/emsg"});
    ASSERT_EQ(services.boxes.size(), 1u);
    EXPECT_EQ(services.boxes[0].caption, "Debug Output");
    // mtype prints a file from a FAT image without mounting it: -i names the image and :: stands
    // for its root. Without -t it keeps carriage returns, so the search below can look for the DOS
    // line end.
    auto r = testsupport::run({"mtype", "-i", cAt_, "::EMSG.TXT"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("601 = Error trying to write batch file\r\n"), std::string::npos);
}

TEST_F(WindowTest, TheWindowIsFoundByItsClass) {
    Make("fat");
    Open();
    EXPECT_NE(FindWindowA("KXArdentix", nullptr), nullptr);
    // Destroys the window. Its class must then no longer be found, so a closed window is not taken
    // for a running one.
    window.reset();
    EXPECT_EQ(FindWindowA("KXArdentix", nullptr), nullptr);
}

}  // namespace

namespace {

// The map is framed while the list has the focus, and keeps its colour.
TEST_F(WindowTest, TheMapIsFramedWhileTheListHasTheFocusAndKeepsItsColour) {
    Make("mixed");
    Open();
    // The whole window is drawn: what lies behind the map shows where the map
    // does not paint itself.
    auto pixels = [this] {
        // The point 0, 0 lies on the frame. The point 3, 3 lies inside the 6-pixel border but
        // outside the blocks, so it shows the map's own background.
        const QImage image = window->grab().toImage();
        const QPoint at = window->pnlDiskMap->mapTo(window.get(), QPoint(0, 0));
        return std::pair{image.pixelColor(at), image.pixelColor(at + QPoint(3, 3))};
    };
    auto focus = [this](QEvent::Type type) {
        // The event is sent directly to the list, so the test does not depend on the window being
        // active on the desktop.
        QFocusEvent e(type);
        QApplication::sendEvent(window->lbxPartList, &e);
        QApplication::processEvents();
    };
    // Starts from a known state, as the list may already have the focus after Open.
    focus(QEvent::FocusOut);
    const auto [edge, inside] = pixels();
    EXPECT_EQ(edge, inside);
    // If the map itself were black, the frame could not be told from it and the checks below would
    // prove nothing.
    EXPECT_NE(inside, QColor(Qt::black));
    focus(QEvent::FocusIn);
    const auto [framedEdge, framedInside] = pixels();
    EXPECT_EQ(framedEdge, QColor(Qt::black));
    EXPECT_EQ(framedInside, inside);
    focus(QEvent::FocusOut);
    // The edge must get its old colour back, which shows that the frame is removed when the focus
    // leaves.
    EXPECT_EQ(pixels().first, edge);
}

}  // namespace
