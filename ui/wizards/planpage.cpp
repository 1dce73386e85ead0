/*
 * Shows a disk's present layout and a planned one as two maps on a wizard page. The constructor
 * makes empty hosts, ShowMaps fills them and takes over the planned list, and the destructor hands
 * both lists back to the disk for freeing.
 */
#include "uiwizards/planpage.h"

#include "uiwidgets/drivemap.h"
#include "vmodel/commands.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"

namespace {

QWidget* MapHost(QWidget* parent, const char* name, int y, int height) {
    auto* host = new QWidget(parent);
    host->setObjectName(name);
    host->setGeometry(16, y, 340, height);
    return host;
}

}  // namespace

TfrmPlanPage::TfrmPlanPage(int currentY, int newY, int mapHeight, QWidget* owner) : TfrmBaseWizardPage(owner) {
    lblCurrent = AddText("lblCurrent", "Current", 16, currentY - 16, 100, 14);
    pnlCurrent = MapHost(this, "pnlCurrent", currentY, mapHeight);
    lblNew = AddText("lblNew", "New", 16, newY - 16, 100, 14);
    pnlNew = MapHost(this, "pnlNew", newY, mapHeight);
}

TfrmPlanPage::~TfrmPlanPage() {
    VDrive* d = gVEngine && disk_ >= 0 ? gVEngine->GetDrive(static_cast<u32>(disk_)) : nullptr;
    if (!d) return;
    d->FreeLayoutList(current_);
    d->FreeLayoutList(planned_);
}

// Meant for one call per page: a second would overwrite both list pointers before they were freed.
// The wizards therefore build a new page for each plan.
void TfrmPlanPage::ShowMaps(int disk, VLayoutItem* planned) {
    disk_ = disk;
    planned_ = planned;
    current_ = gVEngine->GetDrive(static_cast<u32>(disk))->CreateLayoutList();
    mapCurrent = new TDriveMap(pnlCurrent);
    mapNew = new TDriveMap(pnlNew);
    mapCurrent->DriveIndex = mapNew->DriveIndex = disk;
    mapCurrent->LayoutList = current_;
    mapNew->LayoutList = planned_;
    mapCurrent->Build();
    mapNew->Build();
}
