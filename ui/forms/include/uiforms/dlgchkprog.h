// The dialog a check runs in: it starts the check when first shown, lists
// every finding as a row, and for a finding that can be fixed waits until
// the user chooses Fix or Cancel (skip) before the check goes on.
#pragma once

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include "uiforms/lngform.h"
#include "uiwidgets/columnlist.h"
#include "uiwidgets/progbar.h"

class CIBASE;

// Fix-wait states.
inline constexpr int FIX_SKIP = 0, FIX_CHOSEN = 1, FIX_WAITING = 2, FIX_IDLE = 3;

class TdlgChkProg : public TlngForm {
    Q_OBJECT
public:
    explicit TdlgChkProg(CIBASE* command, QWidget* owner = nullptr);

    // A row of the list with its value, selected; its index.
    int AddRow(const std::string& text, int value);
    // Until the user chose: whether it was Fix.
    bool WaitForFixChoice();
    // The fixed column of the row that waits for it.
    void SetFixedStatus(bool fixed);
    // The check reached its end: Cancel becomes Close.
    void ShowFinished();
    bool Finished() const { return finished_; }
    // The check has returned and its closing row is listed.
    bool Ended() const { return ended_; }
    // The row that the next fixed status belongs to.
    void AwaitStatusOf(int row) { awaitingRow_ = row; }
    int FixWaitState() const { return fixWait_; }
    KXRESULT Result() const { return result_; }

    QLabel* lblStatus;
    QPushButton* btnFix;
    QPushButton* btnHelp;
    QPushButton* btnCancel;
    TProgBar* progBar;
    QScrollArea* sbxErrList;
    QHeaderView* hdrErrList;
    TColumnList* lbxErrs;

    bool cancelFlag = false;

protected:
    void FormActivate() override;
    bool FormCloseQuery() override;
    void reject() override;

private:
    void btnCancelClick();
    void hdrErrListSectionResize();
    // Widens the scroll range when a description no longer fits.
    void MeasureRow(const std::string& text);

    CIBASE* command_;
    bool started_ = false;
    bool finished_ = false;
    bool ended_ = false;
    int fixWait_ = FIX_IDLE;
    int awaitingRow_ = -1;
    KXRESULT result_ = 0;
    int widest_ = 0;
};
