// The user's options that the engine keeps between runs: two FAT options
// and, per disk, whether its bad-sector tests are skipped and whether the
// program treats it as read-only. Saved only by OK.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "core/kxtypes.h"
#include "uiforms/lngform.h"
#include "uiwidgets/columnlist.h"

class TdlgPrefs : public TlngForm {
public:
    explicit TdlgPrefs(QWidget* owner = nullptr);
    KXRESULT ErrorCode() const { return 0; }

    // One row per disk of the model, its value the disk's index.
    void FillDriveLists();
    void LoadFromPreferences();
    void SaveToPreferences();
    // A row's check of one of the two lists, as a press, a double click or
    // the space key toggles it.
    void ToggleRow(TColChkList* list);

    QLabel* lblFAT32SupportedVal;
    QCheckBox* ckbxAllow64KClusters;
    QCheckBox* ckbxIgnoreOS2EAErrs;
    TColChkList* cklbxSkipBS = nullptr;
    TColChkList* cklbxReadOnly = nullptr;
    QPushButton* btnOk;
    QPushButton* btnCancel;
    QPushButton* btnHelp;

    void done(int r) override;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    TColChkList* MakeList(const char* name, int x);
    bool saved_ = true;
};
