// The partition list used from the keyboard: the row the keys move to is
// the partition every menu, button and operation then works on.
#include "forms_fixture.h"
#include "uilogic/partcaps.h"
#include "uilogic/vl_gui.h"
#include "uiwidgets/columnlist.h"

namespace {

using formstest::WindowTest;

class ListKeys : public WindowTest {};

TEST_F(ListKeys, TheKeysSelectThePartitionTheListShows) {
    Make("demo");
    Open();
    VDrive* d = gVEngine->GetDrive(0);
    ASSERT_NE(d->GetPartitionCount(), 0);
    window->lbxPartList->setFocus();
    struct Step {
        Qt::Key key;
        int row;
    };
    // Row 2 is G:, which may be deleted; row 0 is C:, which may not.
    const Step steps[] = {{Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_End, d->GetPartitionCount() - 1},
                          {Qt::Key_Home, 0}, {Qt::Key_Down, 1}, {Qt::Key_Down, 2}};
    for (const Step& s : steps) {
        QTest::keyClick(window->lbxPartList, s.key);
        QApplication::processEvents();
        SCOPED_TRACE(s.row);
        ASSERT_EQ(window->lbxPartList->currentRow(), s.row);
        EXPECT_EQ(gCurPartition, s.row);
        TPartPanel* block = window->GetPartPanel(s.row);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(block->IsSelected());
        for (int j = 0; j < d->GetPartitionCount(); ++j)
            EXPECT_EQ(window->GetPartPanel(j)->IsSelected(), j == s.row) << j;
        EXPECT_EQ(window->Action("mnuDelete")->isEnabled(), block->Flag(CanDelete));
    }
    ASSERT_EQ(PartitionLabel(d->GetPartition(2)), "TOOLS");
    EXPECT_TRUE(window->Action("mnuDelete")->isEnabled());
    EXPECT_TRUE(window->Action("mnuFormat")->isEnabled());
}

}  // namespace
