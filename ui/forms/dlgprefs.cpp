/*
 * Shows the program's preferences as two check boxes and two lists with one row for each disk, and
 * writes them back when the form closes. The constructor fills the lists from the engine before
 * loading the settings, as loading goes through the rows. Both lists hold the same disks in the
 * same order, so one row number serves for both. The mouse and the space key are handled in
 * eventFilter, which does the ticking itself. OK clears saved_, and done() writes while that flag
 * is clear.
 */
#include "uiforms/dlgprefs.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include "core/prefs.h"
#include "core/uibridge.h"
#include "uiforms/dialogparts.h"
#include "uiforms/uiservices.h"
#include "uilogic/partrows.h"
#include "vmodel/commands.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"

namespace {

constexpr int kHelp = 46, kNo = 955, kYes = 956;

PREFERENCES* Prefs() { return ui ? ui->preferences : nullptr; }

// The disk a row stands for: its value is the model's index of the disk.
int DiskOfRow(const TColChkList* list, int row) {
    VDrive* d = gVEngine ? gVEngine->GetDrive(static_cast<u32>(list->GetVal(row))) : nullptr;
    return d ? d->diskNumber : -1;
}

}  // namespace

TdlgPrefs::TdlgPrefs(QWidget* owner) : TlngForm(owner) {
    setObjectName("TdlgPrefs");
    setFixedSize(396, 215);
    setWindowTitle("Ardentix Preferences");
    helpContext = kHelp;
    PlainLabel(this, "lblFAT32Supported", "System supports FAT32:", QRect(8, 8, 150, 16));
    lblFAT32SupportedVal = PlainLabel(this, "lblFAT32SupportedVal", QString(), QRect(160, 8, 80, 16));
    ckbxAllow64KClusters = new QCheckBox("Allow 64K FAT Clusters for Windows NT", this);
    ckbxAllow64KClusters->setObjectName("ckbxAllow64KClusters");
    ckbxAllow64KClusters->setGeometry(8, 30, 380, 18);
    ckbxIgnoreOS2EAErrs = new QCheckBox("Ignore OS/2 EA Errors on FAT", this);
    ckbxIgnoreOS2EAErrs->setObjectName("ckbxIgnoreOS2EAErrs");
    ckbxIgnoreOS2EAErrs->setGeometry(8, 50, 380, 18);
    PlainLabel(this, "lblSkipBSCheck", "Skip bad sector checks", QRect(8, 76, 186, 16));
    PlainLabel(this, "lblSetReadOnly", "Set as Read-Only for Ardentix", QRect(202, 76, 186, 16));
    cklbxSkipBS = MakeList("cklbxSkipBS", 8);
    cklbxReadOnly = MakeList("cklbxReadOnly", 202);
    btnOk = DialogButton(this, "btnOk", "&OK", 130, 182);
    btnOk->setDefault(true);
    btnCancel = DialogButton(this, "btnCancel", "&Cancel", 218, 182);
    btnHelp = DialogButton(this, "btnHelp", "&Help", 306, 182);
    connect(btnOk, &QPushButton::clicked, this, [this] {
        saved_ = false;
        SetModalResult(mrOK);
    });
    connect(btnCancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { Services().Help("ax.hlp", 0, helpContext); });
    FillDriveLists();
    LoadFromPreferences();
}

// Makes a list whose column 0 is the check box and whose column 1, from x = 25, is the text.
TColChkList* TdlgPrefs::MakeList(const char* name, int x) {
    auto* list = new TColChkList(this);
    list->setObjectName(name);
    list->setGeometry(x, 94, 186, 80);
    list->setProperty("itemHeight", 16);
    list->CheckBoxCol = 0;
    list->SetColPosition(0, 2);
    list->SetColPosition(1, 25);
    // QRect built from two points includes both, so the box covers x from 2 to 14, 13 pixels. The
    // mouse test in eventFilter uses these same edges.
    list->CheckBoxRect = QRect(QPoint(2, 2), QPoint(14, 14));
    // Key events go to the list itself, but mouse events go to its viewport, so the filter has to
    // watch both.
    list->installEventFilter(this);
    list->viewport()->installEventFilter(this);
    return list;
}

void TdlgPrefs::FillDriveLists() {
    cklbxSkipBS->clear();
    cklbxReadOnly->clear();
    if (!gVEngine) return;
    for (u16 i = 0; i < gVEngine->GetDriveCount(); ++i) {
        // The leading bar leaves column 0 empty for the check box and puts the disk's text into
        // column 1.
        const std::string row = "|" + DiskEntryText(i, gVEngine->GetDrive(i)->geometry);
        cklbxSkipBS->Add(row, i);
        cklbxReadOnly->Add(row, i);
    }
}

void TdlgPrefs::LoadFromPreferences() {
    PREFERENCES* prefs = Prefs();
    ckbxIgnoreOS2EAErrs->setChecked(prefs && prefs->GetIgnoreOS2EAs());
    ckbxAllow64KClusters->setChecked(prefs && prefs->GetAllow64KClusters());
    int fat32 = 0;
    // "Yes" needs both a successful query and a nonzero answer; a failed query or a missing engine
    // shows "No".
    const bool asked = gVEngine && gVEngine->OSSupportsFat32(&fat32) == KX_OK;
    lblFAT32SupportedVal->setText(Text(asked && fat32 ? kYes : kNo));
    for (int row = 0; row < cklbxSkipBS->count(); ++row) {
        const int disk = DiskOfRow(cklbxSkipBS, row);
        // The list says "skip" while the setting says "check", so the value is turned round here
        // and again when saving. A setting of 1 gives an empty box. A row without a disk stays
        // unticked.
        cklbxSkipBS->SetChecked(prefs && disk >= 0 && !prefs->GetCheckForBadSects(static_cast<u8>(disk)), row);
        cklbxReadOnly->SetChecked(prefs && disk >= 0 && prefs->GetReadOnly(static_cast<u32>(disk)), row);
    }
}

// Copies the controls into the preferences, writes them, and only then tells the engine, so that
// it works out the legal operations from the new values. The engine is told even if the write
// failed, since the values in memory have changed all the same.
void TdlgPrefs::SaveToPreferences() {
    PREFERENCES* prefs = Prefs();
    if (!prefs) return;
    prefs->SetIgnoreOS2EAs(ckbxIgnoreOS2EAErrs->isChecked() ? 1 : 0);
    prefs->SetAllow64KClusters(ckbxAllow64KClusters->isChecked() ? 1 : 0);
    for (int row = 0; row < cklbxSkipBS->count(); ++row) {
        const int disk = DiskOfRow(cklbxSkipBS, row);
        // Without a disk number there is no key to store under, and a cast of -1 would address
        // some other entry.
        if (disk < 0) continue;
        prefs->SetCheckForBadSects(static_cast<u8>(disk), cklbxSkipBS->IsChecked(row) ? 0 : 1);
        prefs->SetReadOnly(static_cast<u32>(disk), cklbxReadOnly->IsChecked(row) ? 1 : 0);
    }
    // A record that did not reach the disk is not kept quietly.
    if (int r = prefs->Write(); r != 0 && ui) ui->DisplayError(r, 96, 0, 0, 0);
    if (gVEngine) {
        gVEngine->PreferencesChanged();
        gVEngine->UpdateLegalOperations();
    }
}

void TdlgPrefs::done(int r) {
    // The flag keeps a second call of done() from writing the same settings again.
    if (!saved_) SaveToPreferences();
    saved_ = true;
    TlngForm::done(r);
}

void TdlgPrefs::ToggleRow(TColChkList* list) {
    const int row = list->currentRow();
    // currentRow is -1 while nothing is selected, and a disabled row keeps its state.
    if (row >= 0 && list->IsEnabled(row)) list->SetChecked(!list->IsChecked(row), row);
}

bool TdlgPrefs::eventFilter(QObject* watched, QEvent* e) {
    for (TColChkList* list : {cklbxSkipBS, cklbxReadOnly}) {
        // MakeList installs the filter before its result reaches the member, so an event can
        // arrive while a list is still unset.
        if (!list) continue;
        if (watched == list->viewport()) {
            if (e->type() == QEvent::MouseButtonPress) {
                const QPoint at = static_cast<QMouseEvent*>(e)->position().toPoint();
                const int row = list->LineAt(at);
                // A press below the last row is swallowed, so the current row stays selected.
                if (row < 0) return true;
                list->setCurrentRow(row);
                list->setFocus();
                // Only the x position decides: a press at 14 ticks the box, one at 15 just selects
                // the row.
                if (at.x() >= list->CheckBoxRect.left() && at.x() <= list->CheckBoxRect.right()) ToggleRow(list);
                return true;
            }
            // Qt sends the second press of a double click as this event instead of a press. On the
            // text the first press selects and this one ticks; on the box both presses toggle.
            if (e->type() == QEvent::MouseButtonDblClick) {
                ToggleRow(list);
                return true;
            }
        }
        if (watched == list && e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Space) {
            ToggleRow(list);
            return true;
        }
    }
    return TlngForm::eventFilter(watched, e);
}
