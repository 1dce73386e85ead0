// The two small forms of the Boot Manager's menu: the partitions that may be
// added, and one entry's menu name.
#include <QVBoxLayout>

#include "engine/enapi.h"
#include "uiforms/dialogparts.h"
#include "uiforms/fbm.h"
#include "uiforms/uiservices.h"

namespace {

constexpr int kAddHelp = 207, kPropHelp = 208, kLogical = 370, kPrimary = 373, kPropLogical = 422,
              kPropPrimary = 424;

// Makes a label that shows its text literally, which matters for volume and menu names that may
// contain markup characters. Loaded() runs last, once name, text and position are in place.
TIntlLabel* IntlLabel(QWidget* parent, const char* name, const QString& text, const QRect& at) {
    auto* l = new TIntlLabel(text, parent);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    l->setGeometry(at);
    l->Loaded();
    return l;
}

}  // namespace

// Lays out the list of partitions that can still be added, but leaves it empty. FormActivate()
// fills it from menu_, and the caller reads the choice through Selected() after the dialog has
// closed.
TfBmAddPt::TfBmAddPt(const BootMenuEdit& menu, QWidget* owner) : TlngForm(owner), menu_(menu) {
    setObjectName("TfBmAddPt");
    setWindowTitle("IBM Boot Manager Add Partition");
    setFixedSize(389, 205);
    helpContext = kAddHelp;
    auto* panel = new QWidget(this);
    panel->setObjectName("pnlAddPt");
    panel->setGeometry(8, 8, 373, 150);
    hdrctrlAddOS = ListHeader(panel, "hdrctrlAddOS", {{"Volume Name", 180}, {"Partition Type", 100}, {"Primary", 500}});
    hdrctrlAddOS->setGeometry(0, 0, 373, 18);
    clstAddPt = new TColumnList(panel);
    clstAddPt->setObjectName("clstAddPt");
    clstAddPt->setGeometry(0, 18, 373, 132);
    clstAddPt->setProperty("itemHeight", 16);
    clstAddPt->ClipTextToCols = true;
    clstAddPt->SetColPosition(0, 0);
    clstAddPt->SetColPosition(1, 180);
    // The column positions are running sums of the header widths: 180 for the second column and
    // 180 + 100 = 280 for the third. Change them together with the header sections.
    clstAddPt->SetColPosition(2, 280);
    connect(hdrctrlAddOS, &QHeaderView::sectionResized, this, [this] { FollowHeader(*hdrctrlAddOS, *clstAddPt); });
    btnOk = DialogButton(this, "btnOk", "&OK", 125, 170);
    btnOk->setDefault(true);
    btnCancel = DialogButton(this, "btnCancel", "&Cancel", 213, 170);
    btnHelp = DialogButton(this, "btnHelp", "&Help", 301, 170);
    connect(btnOk, &QPushButton::clicked, this, [this] { SetModalResult(mrOK); });
    connect(clstAddPt, &QListWidget::itemDoubleClicked, this, [this] { SetModalResult(mrOK); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { Services().Help("ax.hlp", 0, helpContext); });
}

// Reads the addable partitions afresh and rebuilds the list on each call. Rows are added in the
// order of items_, and Selected() depends on that match.
void TfBmAddPt::FormActivate() {
    clstAddPt->clear();
    items_ = menu_.Addable();
    for (std::size_t i = 0; i < items_.size(); ++i) {
        partition_info_tag* pi = items_[i].partition;
        // The type name may come back null. It is replaced by an empty string below, since
        // building a std::string from a null pointer is undefined.
        const char* type = enGetPartTypeName(pi);
        const std::string line = std::string(pi->label) + "|" + (type ? type : "") + "|" +
                                 GetString(kxIsLogical(pi) ? kLogical : kPrimary);
        // The number stored with a line starts at 1, unlike the row index that Selected() uses:
        // the first row carries 1.
        clstAddPt->Add(line, static_cast<int>(i) + 1);
    }
    if (!items_.empty()) clstAddPt->setCurrentRow(0);
    // With nothing to add, the list and OK are both disabled, which leaves Cancel as the way out.
    clstAddPt->setEnabled(!items_.empty());
    btnOk->setEnabled(!items_.empty());
    helpContext = kAddHelp;
    filled_ = true;
}

// Returns null when no row is current. The pointer leads into items_, so it is valid only while
// the form lives and until FormActivate() fills the list again. Copy the entry to keep it.
const MENU_ITEM* TfBmAddPt::Selected() const {
    const int row = clstAddPt->currentRow();
    return row >= 0 && static_cast<std::size_t>(row) < items_.size() ? &items_[static_cast<std::size_t>(row)] : nullptr;
}

// Builds the fields without data. The caller sets item after construction and before the dialog
// runs, so the values are filled in by FormActivate().
TfBmProp::TfBmProp(QWidget* owner) : TlngForm(owner) {
    setObjectName("TfBmProp");
    setWindowTitle("IBM Boot Manager Item Properties");
    setFixedSize(305, 340);
    helpContext = kPropHelp;
    pgcProperties = new QTabWidget(this);
    pgcProperties->setObjectName("pgcProperties");
    pgcProperties->setGeometry(8, 8, 289, 284);
    // Created without a parent because addTab() hands the page over to the tab widget.
    auto* general = new QWidget;
    general->setObjectName("tabGeneral");
    pgcProperties->addTab(general, "General");
    lblCurrentName = IntlLabel(general, "lblCurrentName", "Current Name:", {12, 16, 100, 16});
    lblOldName = IntlLabel(general, "lblOldName", QString(), {116, 16, 160, 16});
    lblName = IntlLabel(general, "lblName", "New &Name:", {12, 48, 100, 16});
    lblName->setTextFormat(Qt::AutoText);
    lblName->setToolTip("Label for IBM Boot Manager menu");
    ebxName = new QLineEdit(general);
    ebxName->setObjectName("ebxName");
    ebxName->setGeometry(116, 45, 120, 22);
    // The limit applies to setText() as well as typing, so a longer stored name would be cut in
    // the edit while the label above shows it whole.
    ebxName->setMaxLength(BM_NAME_LEN);
    // The buddy makes the marked letter in "New &Name:" a shortcut that moves the focus to the
    // edit.
    lblName->setBuddy(ebxName);
    lblVolN = IntlLabel(general, "lblVolN", "Volume Name:", {12, 96, 100, 16});
    lblVolName = IntlLabel(general, "lblVolName", QString(), {116, 96, 160, 16});
    lblPartT = IntlLabel(general, "lblPartT", "Partition Type:", {12, 124, 100, 16});
    lblPartType = IntlLabel(general, "lblPartType", QString(), {116, 124, 160, 16});
    lblPrimary = IntlLabel(general, "lblPrimary", "Primary:", {12, 152, 100, 16});
    lblPrimaryYN = IntlLabel(general, "lblPrimaryYN", QString(), {116, 152, 160, 16});
    btnOK = DialogButton(this, "btnOK", "&OK", 41, 305);
    btnOK->setDefault(true);
    btnCancel = DialogButton(this, "btnCancel", "&Cancel", 129, 305);
    btnHelp = DialogButton(this, "btnHelp", "&Help", 217, 305);
    connect(ebxName, &QLineEdit::editingFinished, this, [this] { ebxNameExit(); });
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { Services().Help("ax.hlp", 0, helpContext); });
}

void TfBmProp::FormActivate() {
    // Without an entry or its partition the fields stay blank, but the form still opens with the
    // focus in the name edit.
    if (item && item->partition) {
        partition_info_tag* pi = item->partition;
        lblOldName->setText(AnsiText(item->name));
        ebxName->setText(AnsiText(item->name));
        lblPrimaryYN->setText(Text(kxIsLogical(pi) ? kPropLogical : kPropPrimary));
        const char* type = enGetPartTypeName(pi);
        lblPartType->setText(AnsiText(type ? type : ""));
        lblVolName->setText(AnsiText(pi->label));
    }
    ebxName->setFocus();
    helpContext = kPropHelp;
    filled_ = true;
}

// Leaving the edit changes only this label. The entry keeps its name until btnOKClick() stores the
// new one.
void TfBmProp::ebxNameExit() { lblOldName->setText(ebxName->text()); }

// Writes the new name through item into the caller's object. The callers in the main form pass a
// copy, so the menu itself changes only when they act on mrOK. Cancel leaves item untouched.
void TfBmProp::btnOKClick() {
    if (item) item->name = FromAnsiText(ebxName->text());
    SetModalResult(mrOK);
}
