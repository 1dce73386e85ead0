// A page that shows a disk as it is above the layout a plan proposes.
#pragma once

#include "uiwizards/basewizard.h"

class TDriveMap;
class VLayoutItem;

class TfrmPlanPage : public TfrmBaseWizardPage {
    Q_OBJECT
public:
    TfrmPlanPage(int currentY, int newY, int mapHeight, QWidget* owner = nullptr);
    ~TfrmPlanPage() override;
    // Both maps of the disk; the page takes the planned list.
    void ShowMaps(int disk, VLayoutItem* planned);

    TIntlLabel* lblCurrent;
    TIntlLabel* lblNew;
    QWidget* pnlCurrent;
    QWidget* pnlNew;
    TDriveMap* mapCurrent = nullptr;
    TDriveMap* mapNew = nullptr;

private:
    int disk_ = -1;
    VLayoutItem* current_ = nullptr;
    VLayoutItem* planned_ = nullptr;
};
