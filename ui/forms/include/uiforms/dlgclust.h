// "Resize Clusters": for each FAT cluster size the share of the used space
// that would be data and waste, and the partition sizes the size allows;
// the user picks a new cluster size and the command queues the change.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <array>

#include "uiforms/lngform.h"
#include "uilogic/clusterrows.h"
#include "uiwidgets/barpanel.h"
#include "uiwidgets/comboint.h"
#include "uiwidgets/partpanel.h"
#include "vmodel/commands.h"

class TdlgClustAnalysis : public TlngForm {
public:
    explicit TdlgClustAnalysis(QWidget* owner = nullptr);
    KXRESULT ErrorCode() const { return error_; }
    CI_RESIZE* Command() const { return cmd_.get(); }

    virtual void UpdateControls();
    virtual void FillBars();
    void cbxClustSizeChange();

    std::array<TBarPanel*, CLUSTER_ROWS> bars{};
    std::array<TBarPart*, CLUSTER_ROWS> usedParts{};
    std::array<TBarPart*, CLUSTER_ROWS> wasteParts{};
    std::array<QLabel*, CLUSTER_ROWS> wastedLabels{};
    std::array<QLabel*, CLUSTER_ROWS> notesLabels{};
    std::array<u32, CLUSTER_ROWS> sizes{};
    TLegendPanel* lpnUsed;
    TLegendPanel* lpnWasted;
    QLabel* lblCurClustSizeVal;
    QLabel* lblCurPartSizeVal;
    TComboBoxInt* cbxClustSize;
    QLabel* lblNewPartSizeVal;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnHelp;

private:
    void BuildRows();
    void btnOKClick();

    std::unique_ptr<CI_RESIZE> cmd_;
    KXRESULT error_ = 0;
};
