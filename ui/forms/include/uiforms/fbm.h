// The forms of the OS/2 Boot Manager's menu: the menu with its default
// entry, start-up delay and advanced option, written at once by Save/Exit;
// the partitions that may be added; one entry's menu name.
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "uiforms/bootmenu.h"
#include "uiforms/lngform.h"
#include "uiwidgets/columnlist.h"
#include "uiwidgets/hosts.h"

class TfBmProp : public TlngForm {
    Q_OBJECT
public:
    explicit TfBmProp(QWidget* owner = nullptr);
    // The entry edited; set by the caller before the form is shown.
    MENU_ITEM* item = nullptr;

    QTabWidget* pgcProperties;
    TIntlLabel* lblCurrentName;
    TIntlLabel* lblOldName;
    TIntlLabel* lblName;
    QLineEdit* ebxName;
    TIntlLabel* lblVolN;
    TIntlLabel* lblVolName;
    TIntlLabel* lblPartT;
    TIntlLabel* lblPartType;
    TIntlLabel* lblPrimary;
    TIntlLabel* lblPrimaryYN;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnHelp;

    void ebxNameExit();
    void btnOKClick();
    // Its controls hold the entry's texts (they are filled once it shows).
    bool Filled() const { return filled_; }

protected:
    void FormActivate() override;

private:
    bool filled_ = false;
};

class TfBmAddPt : public TlngForm {
    Q_OBJECT
public:
    explicit TfBmAddPt(const BootMenuEdit& menu, QWidget* owner = nullptr);
    // The partition of the selected line; null without one.
    const MENU_ITEM* Selected() const;
    bool Filled() const { return filled_; }

    QHeaderView* hdrctrlAddOS;
    TColumnList* clstAddPt;
    QPushButton* btnOk;
    QPushButton* btnCancel;
    QPushButton* btnHelp;

protected:
    void FormActivate() override;

private:
    const BootMenuEdit& menu_;
    std::vector<MENU_ITEM> items_;
    bool filled_ = false;
};

class TfBmMain : public TlngForm {
    Q_OBJECT
public:
    explicit TfBmMain(QWidget* owner = nullptr);

    QGroupBox* gbxMenu;
    QPushButton* btnAdd;
    QPushButton* btnDelete;
    QPushButton* btnDefault;
    QPushButton* btnProp;
    QHeaderView* hdrctrlMenuHeader;
    TColumnList* clstMenu;
    TColumnList* clstOriginalMenu;
    QGroupBox* gbxStartupDelay;
    QRadioButton* rbtnNone;
    QRadioButton* rbtnIndefinite;
    QRadioButton* rbtnTimed;
    QLineEdit* ebxDelaySec;
    TIntlLabel* lblSeconds;
    QCheckBox* chkAdvanced;
    QPushButton* btnSaveExit;
    QPushButton* btnCancel;
    QPushButton* btnHelp;

    void btnAddClick();
    void btnDeleteClick();
    void btnDefaultClick();
    void btnPropClick();
    void btnSaveExitClick();
    void btnCancelClick();
    const BootMenuEdit& Menu() const { return menu_; }

protected:
    bool FormCloseQuery() override;

private:
    // The listed entries with the Default column's texts; the line select selected.
    void ShowLines(int select, int yes, int no);
    void DelayEnabled(bool on);
    // The preferences record the delay controls give; nothing when the
    // delay is longer than the Boot Manager can count.
    std::optional<bootman_prefs_tag> Preferences();
    void Message(int id);

    BootMenuEdit menu_;
    bool written_ = false;
};
