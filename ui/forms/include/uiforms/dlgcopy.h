// Where a copy of the selected partition goes: a disk from the list of all
// disks, and on it a free region that can hold the copy, chosen in a list
// or in a small map of the disk, the two kept in step.
#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>

#include "uiforms/dlgsmall.h"
#include "uiwidgets/columnlist.h"
#include "uiwidgets/partpanel.h"

class VPartition;

class TdlgCopy : public TOperationDialog<CI_COPY> {
public:
    explicit TdlgCopy(QWidget* owner = nullptr);
    CI_COPY* Command() const { return cmd_.get(); }

    void FillDriveList();
    void BuildDiskMap();
    std::string GetPartListText(VPartition* p) const;
    // The block of a list line, or null.
    TPartPanel* PanelForLine(int line) const;
    void PanelSelected(TPartPanel* block);
    void lbxPartListClick();
    void cbxDrivesChange();

    QLabel* lblSrcPartVal;
    QGroupBox* grpPartitions;
    QComboBox* cbxDrives;
    QWidget* pnlDiskMap;
    QWidget* pnlDiskMapBase;
    QWidget* pnlPartList;
    QHeaderView* hdrPartList;
    TColumnList* lbxPartList;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnHelp;

    int backwards = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void btnOKClick();
    void hdrPartListSectionResize();
    // Up, down and their wrap-around at the ends of the list.
    bool lbxPartListKeyDown(int key);
    void EnableTarget();
};
