// Captions, sizer entries and hints of layout items: the planner's own
// items (no view), a planned partition, and the demo machine's C:.
#include <gtest/gtest.h>

#include "uilogic/layoutmap.h"
#include "vmodel/vfilesystem.h"
#include "vmodel_fixture.h"
#include "wizards/layout.h"

namespace {

TEST(LayoutMap, HintsOfItemsThePlannerMakes) {
    // 32768 sectors are 16 MB. The item has no view, hence the name "NO NAME" and the empty
    // caption.
    VLayoutItem* blank = NewFreeItem(0, 32768);
    EXPECT_EQ(GetPartHintText(blank),
              "Label: NO NAME\rType: Free space\rSize: 16 MB\rUsed: 0 MB\rFree: 16 MB\rPri/log: Primary");
    EXPECT_EQ(LayoutCaption(blank), "");
    EXPECT_FALSE(MapEntryOf(blank).lettered);

    VLayoutItem planned;
    planned.type = 1;
    // One sector short of 6 MB, to show that sizes are cut and not rounded. With 2048 used, 10239
    // are free, which gives 4 MB.
    planned.size = 5 * 2048 + 2047;
    planned.used = 2048;
    planned.logical = 1;
    planned.plannedView = std::make_unique<VFileSystem>(nullptr, '*', 1);
    planned.plannedView->SetVolLabel("NEW", 3, 0);
    // fileSystem does not own the view: plannedView does and must outlive the pointer's use.
    planned.fileSystem = planned.plannedView.get();
    EXPECT_EQ(GetPartHintText(&planned), "Label: NEW\rType: FAT\rSize: 5 MB\rUsed: 1 MB\rFree: 4 MB\rPri/log: Logical");
    EXPECT_EQ(LayoutCaption(&planned), "");  // no letter yet
    // 17 is the first code past the named ones. The carriage return straight after the heading
    // shows that the type is empty.
    for (u8 code : {u8{17}, u8{200}}) {
        planned.type = code;
        EXPECT_NE(GetPartHintText(&planned).find("Type: \r"), std::string::npos) << int(code);
    }
    // The blank item came from a function and is deleted by hand; the planned one lives on the
    // stack.
    delete blank;
}

class LayoutMapModel : public vmtest::ModelTest {};

TEST_F(LayoutMapModel, ItemsOfTheModelShowTheirVolume) {
    Load("demo");
    // A fatal failure inside Load ends just that function, so the test has to stop here itself.
    if (HasFatalFailure()) return;
    VDrive* d = engine->GetDrive(0);
    VLayoutItem* list = d->CreateLayoutList();
    EXPECT_EQ(LayoutCaption(list), "C:");
    const std::string hint = GetPartHintText(list);
    EXPECT_EQ(hint.substr(0, hint.find("Used")), "Label: SYSTEM\rType: FAT\rSize: 47 MB\r");
    EXPECT_NE(hint.find("Pri/log: Primary"), std::string::npos);
    const auto entries = MapEntriesOf(list);
    std::size_t n = 0;
    for (VLayoutItem* p = list; p; p = p->next) ++n;
    EXPECT_EQ(entries.size(), n);
    EXPECT_TRUE(entries[0].lettered);
    // Category 8 is what the sizer takes for extended.
    EXPECT_EQ(entries[3].category, 8);  // the container
    // The drive that made the list takes it back; entries and hint are copies.
    d->FreeLayoutList(list);
}

}  // namespace
