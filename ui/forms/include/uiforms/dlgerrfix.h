// The fix dialogs of a check: cross-linked files and lost clusters.
#pragma once

#include <QPushButton>
#include <QRadioButton>

#include "uiforms/lngform.h"
#include "uiwidgets/columnlist.h"

// The choice is held only by the public radio buttons, with no accessor or stored code, so it must
// be read while the form still exists.
class TdlgErrCrssLnk : public TlngForm {
    Q_OBJECT
public:
    TdlgErrCrssLnk();
    TListBoxInt* lbxFiles;
    QRadioButton* rbtnSaveAll;
    QRadioButton* rbtnDeleteAll;
    QRadioButton* rbtnSaveOne;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};

// No file list here, and just two choices, again read straight from the buttons.
class TdlgErrLstClust : public TlngForm {
    Q_OBJECT
public:
    TdlgErrLstClust();
    QRadioButton* rbtnSave;
    QRadioButton* rbtnDelete;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};
