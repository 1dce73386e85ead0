// Everything known about the selected partition on up to six pages: disk
// usage with a pie, cluster waste, its place and geometry, and the details
// of its file system. Shown at once from the information record; when
// first shown it runs the read-only analysis and fills the pages again.
#pragma once

#include <QPlainTextEdit>
#include <QTabWidget>

#include "uiforms/dlgsmall.h"
#include "uilogic/infopages.h"
#include "uiwidgets/barpanel.h"
#include "uiwidgets/partpanel.h"
#include "uiwidgets/progbar.h"

class TdlgInfo : public TOperationDialog<CI_INFO> {
public:
    explicit TdlgInfo(QWidget* owner = nullptr);

    void FillPages();
    // The text a label of any page shows.
    QString LabelText(const char* name) const;
    CI_INFO* Command() const { return cmd_.get(); }
    // The analysis has returned and the pages show its figures.
    bool Analysed() const { return analysed_; }

    QTabWidget* tabControl;
    QWidget* tabDiskUsage;
    QWidget* tabClusterWaste;
    QWidget* tabPartInfo;
    QWidget* tabFATInfo;
    QWidget* tabHPFSInfo;
    QWidget* tabNTFSInfo;
    QLabel* lblStatus;
    TProgBar* progBar;
    QPushButton* btnCancel;
    QPushButton* btnHelp;
    QPushButton* btnOK;
    TPieChart* pctUsagePie;
    TLegendPanel* lpnUsageUsed;
    TLegendPanel* lpnUsageFree;
    TLegendPanel* lpnUsageBad;
    TBarPanel* pnlBarArea;
    TBarPart* pnlDataPerc;
    TBarPart* pnlWastedPerc;
    QPlainTextEdit* mmoClustMsg;

    bool cancelFlag = false;

protected:
    void FormActivate() override;

private:
    void BuildDiskUsage();
    void BuildClusterWaste();
    void BuildPartInfo();
    void BuildFatInfo();
    void BuildHpfsInfo();
    void BuildNtfsInfo();
    void tabControlChange();
    void btnCancelClick();

    bool activated_ = false;
    bool analysed_ = false;
};
