// The modal dialog a batch runs in: it starts the batch when first shown,
// the bridge's callbacks move its bars and write its texts, Cancel asks the
// running operation to stop, and once the total reaches 100 % only OK
// closes it.
#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "uiforms/lngform.h"
#include "uiwidgets/hosts.h"
#include "uiwidgets/progbar.h"

class CIBASE;

class TdlgProgress : public TlngForm {
    Q_OBJECT
public:
    explicit TdlgProgress(CIBASE* command);

    void SetTotalProgress(int percent);
    void SetStepProgress(int row, int percent, int textId);
    int StepTextId(int row) const { return stepIds_[row - 1]; }

    TIntlLabel* lblOpLabel;
    QPlainTextEdit* mmoOperation;
    TIntlLabel* lblProgress;
    QWidget* pnlTotal;
    TProgBar* prgBarTotal;
    TIntlLabel* lblProgBar[4];
    QWidget* pnlProgBar[4];
    TProgBar* prgBar[4];
    // The result line under the bars.
    TIntlLabel* lblProgBar2;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    bool started = false;
    bool cancelRequested = false;
    KXRESULT result = 0;

protected:
    void FormActivate() override;
    bool FormCloseQuery() override;

private:
    CIBASE* command_;
    int stepIds_[4] = {0, 0, 0, 0};
};
