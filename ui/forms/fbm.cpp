/*
 * Runs the dialog that edits the Boot Manager's menu, startup delay and advanced option. menu_
 * holds the working entries, and ShowLines() redraws the visible list from it after a change. A
 * row number is used directly as an index into menu_.Entries(), so list and entries must keep the
 * same order. Adding and renaming work on a copy that reaches menu_ only after the sub-dialog
 * returns mrOK. Save/Exit validates the preferences before menu_.Save() gets them, and a close
 * without saving restores the partition marks.
 */
#include <algorithm>

#include "core/uibridge.h"
#include "engine/enapi.h"
#include "uiforms/dialogparts.h"
#include "uiforms/fbm.h"
#include "uiforms/uiservices.h"

namespace {

constexpr int kHelp = 109, kCaption = 31, kDelayTooLong = 1460;
// The "Yes" and "No" texts of the Default column, by where the line is made.
constexpr int kLoadYes = 407, kLoadNo = 398, kAddYes = 406, kAddNo = 397, kDefaultYes = 405, kDefaultNo = 395,
              kPropYes = 403, kPropNo = 394;

// The bar separates the two columns, so a default entry named DOS becomes "DOS|" followed by the
// text for yes.
std::string Line(const MENU_ITEM& m, int yes, int no) { return m.name + "|" + TlngForm::GetString(m.isDefault ? yes : no); }

}  // namespace

TfBmMain::TfBmMain(QWidget* owner) : TlngForm(owner) {
    setObjectName("TfBmMain");
    setWindowTitle("IBM Boot Manager Configuration");
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(440, 314);
    gbxMenu = new QGroupBox("IBM Boot Manager Runtime Menu", this);
    gbxMenu->setObjectName("gbxMenu");
    gbxMenu->setGeometry(8, 8, 424, 170);
    auto* panel = new QFrame(gbxMenu);
    panel->setObjectName("pnlMenu");
    panel->setFrameStyle(QFrame::Box | QFrame::Plain);
    panel->setGeometry(12, 22, 300, 136);
    // The last section is far wider than the 298 pixel header, so it fills whatever space the
    // first one leaves.
    hdrctrlMenuHeader = ListHeader(panel, "hdrctrlMenuHeader", {{"Menu Name", 200}, {"Default", 1000}});
    hdrctrlMenuHeader->setGeometry(1, 1, 298, 18);
    clstMenu = new TColumnList(panel);
    clstMenu->setObjectName("clstMenu");
    clstMenu->setFrameStyle(QFrame::NoFrame);
    clstMenu->setGeometry(1, 19, 298, 116);
    clstMenu->setProperty("itemHeight", 16);
    clstMenu->ClipTextToCols = true;
    clstMenu->SetColPosition(0, 0);
    clstMenu->SetColPosition(1, 199);
    // This hidden list is filled once from menu_.Original() and is not touched by later edits, so
    // it keeps the lines as they were loaded.
    clstOriginalMenu = new TColumnList(this);
    clstOriginalMenu->setObjectName("clstOriginalMenu");
    clstOriginalMenu->hide();
    btnAdd = DialogButton(gbxMenu, "btnAdd", "&Add...", 326, 22);
    btnAdd->setToolTip("Add Partition to boot");
    btnDelete = DialogButton(gbxMenu, "btnDelete", "&Delete", 326, 54);
    btnDelete->setToolTip("Delete partition from list");
    btnDefault = DialogButton(gbxMenu, "btnDefault", "Se&t as Default", 326, 86);
    btnDefault->setToolTip("Set partition to boot");
    btnProp = DialogButton(gbxMenu, "btnProp", "&Properties...", 326, 118);
    btnProp->setToolTip("Edit partition Boot Manger label");

    gbxStartupDelay = new QGroupBox("Startup Delay", this);
    gbxStartupDelay->setObjectName("gbxStartupDelay");
    gbxStartupDelay->setGeometry(8, 184, 226, 92);
    rbtnNone = new QRadioButton("None", gbxStartupDelay);
    rbtnNone->setObjectName("rbtnNone");
    rbtnNone->setGeometry(12, 20, 100, 18);
    rbtnIndefinite = new QRadioButton("Indefinite", gbxStartupDelay);
    rbtnIndefinite->setObjectName("rbtnIndefinite");
    rbtnIndefinite->setGeometry(12, 42, 100, 18);
    rbtnTimed = new QRadioButton("Timed", gbxStartupDelay);
    rbtnTimed->setObjectName("rbtnTimed");
    rbtnTimed->setGeometry(12, 64, 70, 18);
    // Timed, 30 seconds and the advanced option are the settings that remain when the menu or its
    // preferences cannot be read.
    rbtnTimed->setChecked(true);
    ebxDelaySec = new QLineEdit("30", gbxStartupDelay);
    ebxDelaySec->setObjectName("ebxDelaySec");
    ebxDelaySec->setGeometry(86, 62, 60, 22);
    lblSeconds = new TIntlLabel("Seconds", gbxStartupDelay);
    lblSeconds->setObjectName("lblSeconds");
    lblSeconds->setGeometry(152, 64, 80, 18);
    lblSeconds->Loaded();
    chkAdvanced = new QCheckBox("Advanced Boot Menu Options", this);
    chkAdvanced->setObjectName("chkAdvanced");
    chkAdvanced->setGeometry(244, 196, 192, 18);
    chkAdvanced->setChecked(true);

    btnSaveExit = DialogButton(this, "btnSaveExit", "&Save/Exit", 176, 282);
    btnSaveExit->setDefault(true);
    btnCancel = DialogButton(this, "btnCancel", "&Cancel", 264, 282);
    btnHelp = DialogButton(this, "btnHelp", "&Help", 352, 282);

    connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
    connect(btnDefault, &QPushButton::clicked, this, [this] { btnDefaultClick(); });
    connect(btnProp, &QPushButton::clicked, this, [this] { btnPropClick(); });
    connect(clstMenu, &QListWidget::itemDoubleClicked, this, [this] { btnPropClick(); });
    // Dragging a header section moves the list's columns along, so the two stay aligned.
    connect(hdrctrlMenuHeader, &QHeaderView::sectionResized, this,
            [this] { FollowHeader(*hdrctrlMenuHeader, *clstMenu); });
    // clicked is emitted for the user's clicks but not for setChecked(), which is why the loading
    // code below calls DelayEnabled() itself.
    connect(rbtnNone, &QRadioButton::clicked, this, [this] { DelayEnabled(false); });
    connect(rbtnIndefinite, &QRadioButton::clicked, this, [this] { DelayEnabled(false); });
    connect(rbtnTimed, &QRadioButton::clicked, this, [this] { DelayEnabled(true); });
    connect(btnSaveExit, &QPushButton::clicked, this, [this] { btnSaveExitClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { Services().Help("ax.hlp", 0, helpContext); });

    // Loading: the menu's entries and, when they can be read, its preferences.
    if (menu_.Load()) {
        for (const MENU_ITEM& m : menu_.Original())
            clstOriginalMenu->Add(Line(m, kLoadYes, kLoadNo), 1);
        ShowLines(0, kLoadYes, kLoadNo);
        if (clstOriginalMenu->count()) clstOriginalMenu->setCurrentRow(0);
        bootman_prefs_tag prefs{};
        if (enGetBootManagerPrefs(&prefs) == KX_OK) {
            // Indefinite wins over any number of seconds, and zero seconds means None. For
            // example, indefinite 0 with 30 seconds selects Timed and shows 30, while indefinite 1
            // with 30 seconds selects Indefinite and shows 0.
            const bool timed = prefs.indefinite != 1 && prefs.seconds != 0;
            (prefs.indefinite == 1 ? rbtnIndefinite : timed ? rbtnTimed : rbtnNone)->setChecked(true);
            DelayEnabled(timed);
            ebxDelaySec->setText(timed ? QString::number(prefs.seconds) : "0");
            chkAdvanced->setChecked(prefs.advanced == 1);
        }
    }
    helpContext = kHelp;
}

// Rebuilds the visible list from menu_ and then selects the given row. An index outside the new
// list, such as -1, selects nothing. The caller supplies the text ids for yes and no.
void TfBmMain::ShowLines(int select, int yes, int no) {
    clstMenu->clear();
    for (const MENU_ITEM& m : menu_.Entries()) clstMenu->Add(Line(m, yes, no), 1);
    if (select >= 0 && select < clstMenu->count()) clstMenu->setCurrentRow(select);
}

// Only the enabled state changes. The number stays in the edit, so going back to Timed finds it
// again.
void TfBmMain::DelayEnabled(bool on) {
    ebxDelaySec->setEnabled(on);
    lblSeconds->setEnabled(on);
}

void TfBmMain::Message(int id) {
    if (ui) ui->MessageBox(kCaption, static_cast<u32>(id), UI_ICON_NONE);
}

// Chains two dialogs, first the choice of a partition and then its menu name. Cancelling either
// one leaves menu_ as it was.
void TfBmMain::btnAddClick() {
    TfBmAddPt add(menu_);
    if (Services().RunModal(add) != mrOK || !add.Selected()) return;
    // Selected() points into the list owned by the add dialog. The name is edited on a copy, which
    // is what goes into the menu.
    MENU_ITEM copy = *add.Selected();
    TfBmProp prop;
    prop.item = &copy;
    if (Services().RunModal(prop) != mrOK) return;
    menu_.Add(copy);
    // The argument is the line count before the redraw. With three lines it is 3, the index of the
    // fourth, which is the new entry when it was added at the end.
    ShowLines(clstMenu->count(), kAddYes, kAddNo);
}

void TfBmMain::btnDeleteClick() {
    const int row = clstMenu->currentRow();
    if (row < 0 || row >= clstMenu->count()) return;
    // The index to select is worked out from the shortened menu. Deleting row 2 of three entries
    // gives min(2, 1) = 1, and deleting the sole entry gives min(0, -1) = -1, which selects
    // nothing.
    menu_.Delete(static_cast<std::size_t>(row));
    // The line now at that place, else the new last one; none when it was the only one.
    ShowLines(std::min(row, static_cast<int>(menu_.Entries().size()) - 1), kPropYes, kPropNo);
}

void TfBmMain::btnDefaultClick() {
    const int row = clstMenu->currentRow();
    if (row < 0 || row >= clstMenu->count()) return;
    menu_.SetDefault(static_cast<std::size_t>(row));
    // The redraw clears the selection and -1 sets no new one. Delete, Set as Default and
    // Properties return early until a row is current again.
    ShowLines(-1, kDefaultYes, kDefaultNo);
}

void TfBmMain::btnPropClick() {
    const int row = clstMenu->currentRow();
    if (row < 0 || row >= clstMenu->count()) return;
    MENU_ITEM copy = menu_.Entries()[static_cast<std::size_t>(row)];
    TfBmProp prop;
    prop.item = &copy;
    if (Services().RunModal(prop) != mrOK) return;
    // Only the name is carried back from the copy, so other changes made to it would be lost.
    menu_.Rename(static_cast<std::size_t>(row), copy.name);
    ShowLines(row, kPropYes, kPropNo);
}

// Builds the record from the widgets. It returns nothing only when Timed is chosen with too many
// seconds, and the caller must then keep the dialog open.
std::optional<bootman_prefs_tag> TfBmMain::Preferences() {
    bootman_prefs_tag p{};
    p.advanced = chkAdvanced->isChecked() ? 1 : 0;
    const u32 seconds = ReadDelaySeconds(FromAnsiText(ebxDelaySec->text()));
    if (rbtnIndefinite->isChecked()) {
        p.indefinite = 1;
        // The delay is not in force here, so a number that is too large is cut to the limit
        // instead of being refused. The cut must come before the narrowing to 16 bits, which could
        // wrap.
        p.seconds = static_cast<u16>(std::min<u32>(seconds, BM_MAX_SECONDS));
    } else if (rbtnTimed->isChecked()) {
        // The Boot Manager counts the delay in ticks of 16 bits.
        if (seconds > BM_MAX_SECONDS) return std::nullopt;
        p.seconds = static_cast<u16>(seconds);
    }
    // With None chosen, seconds and indefinite are still zero from the initialisation, the
    // combination the constructor shows as None.
    return p;
}

void TfBmMain::btnSaveExitClick() {
    disk_info_tag* first = nullptr;
    // If the disk information cannot be had, the dialog ends as a cancel. written_ is still false
    // at this point, so FormCloseQuery() restores the marks.
    if (enGetDiskInfo(&first) != KX_OK) {
        btnCancelClick();
        return;
    }
    // The preferences are checked before anything is saved, so a delay that is too long leaves the
    // menu unwritten and the user back in the edit.
    const std::optional<bootman_prefs_tag> prefs = Preferences();
    if (!prefs) {
        Message(kDelayTooLong);
        ebxDelaySec->setFocus();
        ebxDelaySec->selectAll();
        return;
    }
    // Set before Save() so that FormCloseQuery() leaves the marks alone, whatever Save() returns.
    written_ = true;
    // A nonzero return is the id of a message to show. The dialog closes with mrOK either way.
    if (int message = menu_.Save(*prefs)) Message(message);
    SetModalResult(mrOK);
}

void TfBmMain::btnCancelClick() { SetModalResult(mrCancel); }

// Closed without Save, the records keep the marks the menu on the disk gives.
bool TfBmMain::FormCloseQuery() {
    if (!written_) menu_.RestoreMarks();
    return true;
}
