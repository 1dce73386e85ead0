// What four of the wizards share: the disk page (the list of disks, the
// plan marks it sets, the "Advanced..." button) and the advanced page,
// where the user says which partitions the planner may move or resize and
// how small they may become.
#pragma once

#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "core/kxtypes.h"
#include "uiwidgets/columnlist.h"
#include "uiwizards/basewizard.h"

class TDriveMap;
class VDrive;
class VFileSystem;
class VLayoutItem;
class VPartition;

// The wizards' starting plan mark: at least 100 MB or a fifth more than the
// used sectors. A partition smaller than that may go down to its size and,
// with smallMayNotResize, is not resized at all.
void SetDefaultPlanMark(VPartition* p, bool smallMayNotResize);
// "1|1024.0 MB|C:, D:" for the disk of that index.
std::string DiskListLine(VDrive* drive);

class TfrmWizardDrive : public TfrmBaseWizardPage {
    Q_OBJECT
public:
    TfrmWizardDrive(const QString& header, const QString& text, bool advanced, QWidget* owner = nullptr);

    // Every disk, each partition given its starting plan mark; the disk the
    // main window shows is selected.
    void FillDriveList(bool smallMayNotResize);
    // The disk index chosen; -1 without one.
    int SelectedDisk() const;
    // Next may leave the page: a disk is chosen and it is not read-only
    // (which the user is told).
    bool DiskUsable() const;

    TIntlLabel* lblText;
    QHeaderView* hdrDrives;
    TColumnList* lstDrives;
    QPushButton* btnAdvanced = nullptr;
};

class TfrmAdvanced : public TfrmBaseWizardPage {
    Q_OBJECT
public:
    explicit TfrmAdvanced(QWidget* owner = nullptr);
    ~TfrmAdvanced() override;

    // The lines of the disk (from 1); false when it has none to list.
    bool FillPartitions(int disk);
    VFileSystem* Selected() const;

    void lstPartitionsClick();
    void chkAllowMoveClick();
    void chkAllowResizeClick();
    void edtMinSizeMBExit();
    void btnResetClick();

    TIntlLabel* lblDriveMapPrompt;
    QWidget* pnlCurrent;
    TIntlLabel* lblPartitions;
    QHeaderView* hdrPartitions;
    TColumnList* lstPartitions;
    TIntlLabel* lblAdvancedSettings;
    QCheckBox* chkAllowMove;
    QCheckBox* chkAllowResize;
    TIntlLabel* lblRangePrompt;
    TIntlLabel* lblRange;
    TIntlLabel* lblMinSizePrompt;
    QLineEdit* edtMinSizeMB;
    TIntlLabel* lblMinSizeMB;
    QPushButton* btnHints;
    QPushButton* btnReset;
    QPushButton* btnOk;

    TDriveMap* driveMap = nullptr;
    int allowMoveShown = 1;
    int diskNumber = 0;

protected:
    void FormActivate() override;

private:
    VLayoutItem* layout_ = nullptr;
    bool filling_ = false;
};

// A wizard's first page: its header, its text and the hint line.
TfrmBaseWizardPage* WelcomePage(const char* name, const QString& header, const QString& text);
// Validates a size edit against the two bound labels (megabytes).
bool SizeInBounds(const QLabel* smallest, const QLabel* largest, const QLineEdit* size);
// Labels typed in upper case.
void TypeInUpperCase(QLineEdit* edit);

// The "Advanced..." button of a disk page: a fresh advanced page for the
// selected disk, shown modally over the wizard.
void RunAdvancedPage(TfrmBaseWizard& wizard, TfrmAdvanced*& page, int disk, bool allowMove);
