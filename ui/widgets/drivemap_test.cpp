// The disk map of layout lists on the offscreen platform: the demo
// machine's disk 0 as it is and with a planned primary partition. The
// pictures are kept in the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>

#include "uiwidgets/drivemap.h"
#include "uiwidgets/partpanel.h"
#include "vmodel_fixture.h"
#include "wizards/layout.h"
#include "wizards/planner.h"

namespace {

class DriveMapTest : public vmtest::ModelTest {
public:
    // Builds the list into a fresh host; the blocks of the host's row and
    // of the container, in order.
    void Build(VLayoutItem* list, const char* picture) {
        host = std::make_unique<QFrame>();
        host->resize(400, 40);
        host->setObjectName("pnlCurrent");
        TDriveMap map(host.get());
        map.DriveIndex = 0;
        map.LayoutList = list;
        map.Build();
        QApplication::processEvents();
        host->grab().save(QString(SHOT_DIR) + "/" + picture);
        row.clear();
        inner.clear();
        for (QObject* o : host->children())
            if (auto* b = qobject_cast<TPartPanel*>(o)) {
                row.push_back(b);
                for (QObject* c : b->children())
                    if (auto* l = qobject_cast<TPartPanel*>(c)) inner.push_back(l);
            }
    }
    int RowWidth() const {
        int w = 0;
        for (TPartPanel* b : row) w += b->width() + 3;
        return w;
    }
    std::unique_ptr<QFrame> host;
    std::vector<TPartPanel*> row, inner;
};

TEST_F(DriveMapTest, TheDiskAsItIsAndAsPlanned) {
    Load("demo");
    if (HasFatalFailure()) return;
    VDrive* d = engine->GetDrive(0);
    VLayoutItem* list = d->CreateLayoutList();
    Build(list, "drivemap-current.png");
    d->FreeLayoutList(list);
    // C:, free, TOOLS, the container (BIGDATA, free, linux), free.
    ASSERT_EQ(row.size(), 5u);
    ASSERT_EQ(inner.size(), 3u);
    EXPECT_EQ(row[0]->Caption(), "C:");
    EXPECT_EQ(row[0]->FSType(), fsFAT);
    EXPECT_EQ(row[1]->FSType(), fsFree);
    EXPECT_TRUE(row[3]->IsContainer);
    EXPECT_EQ(row[3]->BorderWidth(), 3);
    EXPECT_EQ(inner[0]->FSType(), fsFAT32);
    EXPECT_EQ(inner[2]->FSType(), fsLinux);
    EXPECT_TRUE(row[0]->toolTip().startsWith("Label: SYSTEM\nType: FAT\n")) << row[0]->toolTip().toStdString();
    EXPECT_LE(RowWidth(), host->width() + 3);
    EXPECT_GE(RowWidth(), host->width() - 12);
    // Blocks follow the sizes: C: (six cylinders) is wider than TOOLS (two).
    EXPECT_GT(row[0]->width(), row[2]->width());

    VLayoutItem* plan = nullptr;
    ASSERT_EQ(d->PlanNewPartition(1, 0, FS_FAT, VPLAN_OS_NONE, 4 * vmtest::CYL, "NEW", &plan), KX_OK);
    Build(plan, "drivemap-planned.png");
    d->FreeLayoutList(plan);
    // C:, TOOLS, the new partition (no letter yet), the container.
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(row[2]->Caption(), "");
    EXPECT_TRUE(row[2]->toolTip().startsWith("Label: NEW\nType: FAT\n"));
    EXPECT_TRUE(row[3]->IsContainer);
    EXPECT_EQ(inner.size(), 2u);
}

}  // namespace
