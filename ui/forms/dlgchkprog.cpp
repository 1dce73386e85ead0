/*
 * Runs a check command from within its own dialog and lists the results in columns under a
 * resizable header. The first FormActivate executes the command synchronously, adds a closing row
 * and turns Cancel into Close. When a fix has to be decided, WaitForFixChoice holds its caller in
 * a nested event loop, and the Fix and Cancel buttons answer it through the shared fixWait_ state.
 * SetFixedStatus then writes an outcome into the row that awaitingRow_ names.
 */
#include "uiforms/dlgchkprog.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QStandardItemModel>

#include "core/uibridge.h"
#include "uiforms/dialogparts.h"
#include "uiforms/uiservices.h"
#include "uilogic/columns.h"
#include "vmodel/ci_ui.h"
#include "vmodel/commands.h"

namespace {

constexpr int kChecking = 51, kNoErrors = 58, kComplete = 59, kNo = 61, kSelectFix = 63, kYes = 66, kClose = 1153;
constexpr int kHelp = 200;
constexpr int kDescriptionColumn = 3;

struct Section {
    const char* text;
    int width;
};
constexpr Section kSections[] = {{"Severity", 50}, {"Fixed", 40}, {"Number", 50}, {"Description", 10000}};
// The first four starts agree with what hdrErrListSectionResize derives from the section widths.
// The sections begin at 0, 50, 90 and 140; the first column is set 2 to the right and the others 1
// to the left, which gives 2, 49, 89 and 139.
constexpr int kColumns[] = {2, 49, 89, 139, 1000};

}  // namespace

TdlgChkProg::TdlgChkProg(CIBASE* command, QWidget* owner) : TlngForm(owner), command_(command) {
    setObjectName("TdlgChkProg");
    setFixedSize(480, 300);
    setWindowTitle("Check Partition Results");
    helpContext = kHelp;

    lblStatus = new QLabel(Text(kChecking), this);
    lblStatus->setObjectName("lblStatus");
    lblStatus->setGeometry(8, 8, 464, 16);
    progBar = new TProgBar(this);
    progBar->setObjectName("progBar");
    progBar->setGeometry(8, 28, 464, 18);
    progBar->SetForeColor(QColor(0, 0, 128));

    sbxErrList = new QScrollArea(this);
    sbxErrList->setObjectName("sbxErrList");
    sbxErrList->setGeometry(8, 54, 464, 202);
    sbxErrList->setWidgetResizable(false);
    sbxErrList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget;
    // The viewport has no size of its own until the dialog is laid out.
    const int height = sbxErrList->height() - 2 * sbxErrList->frameWidth() -
                       sbxErrList->horizontalScrollBar()->sizeHint().height();
    // The height leaves room for the horizontal scroll bar, so that it does not cover the last
    // rows when MeasureRow widens this widget.
    inner->resize(sbxErrList->width() - 2 * sbxErrList->frameWidth(), std::max(40, height));
    auto* model = new QStandardItemModel(0, 4, inner);
    for (int i = 0; i < 4; ++i) model->setHorizontalHeaderItem(i, new QStandardItem(kSections[i].text));
    hdrErrList = new QHeaderView(Qt::Horizontal, inner);
    hdrErrList->setObjectName("hdrErrList");
    hdrErrList->setModel(model);
    hdrErrList->setSectionsClickable(false);
    hdrErrList->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    hdrErrList->setMinimumSectionSize(10);
    for (int i = 0; i < 4; ++i) hdrErrList->resizeSection(i, kSections[i].width);
    lbxErrs = new TColumnList(inner);
    lbxErrs->setObjectName("lbxErrs");
    lbxErrs->ClipTextToCols = true;
    lbxErrs->setProperty("itemHeight", 16);
    for (int i = 0; i < 5; ++i) lbxErrs->SetColPosition(i, kColumns[i]);
    const auto placeInner = [this, inner] {
        hdrErrList->setGeometry(0, 0, inner->width(), 18);
        lbxErrs->setGeometry(0, 18, inner->width(), inner->height() - 18);
    };
    placeInner();
    // The scroll area takes ownership of inner here, and with it the model, header and list. As it
    // is not resizable by the area, inner keeps the width that MeasureRow gives it.
    sbxErrList->setWidget(inner);
    // Connected after the initial section widths are set, so building the header does not call the
    // handler.
    connect(hdrErrList, &QHeaderView::sectionResized, this, [this] { hdrErrListSectionResize(); });

    btnFix = DialogButton(this, "btnFix", "&Fix", 220, 266);
    btnHelp = DialogButton(this, "btnHelp", "&Help", 306, 266);
    btnCancel = DialogButton(this, "btnCancel", "&Cancel", 392, 266);
    btnCancel->setDefault(true);
    btnFix->setEnabled(false);
    // The click only records the choice; the loop in WaitForFixChoice sees it and carries on.
    connect(btnFix, &QPushButton::clicked, this, [this] { fixWait_ = FIX_CHOSEN; });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { Services().Help("ax.hlp", 0, helpContext); });
    lbxErrs->clear();
}

// Activation can come more than once, and also from events handled during the run. The started_
// flag is set before Execute so that the check runs a single time, and it is tested after
// ProcessMessages because that call may itself have led to a nested activation.
void TdlgChkProg::FormActivate() {
    Services().ProcessMessages();
    if (started_) return;
    started_ = true;
    if (command_ && gCIUI)
        setWindowTitle(windowTitle() + " - " + AnsiText(gCIUI->GetPartNameString(command_->GetPartition())));
    result_ = command_ ? command_->Execute() : 0;
    // Results 0 and 7 bring up no error box.
    if (result_ != 0 && result_ != 7 && ui) ui->DisplayError(static_cast<int>(result_), 96, 0, 0, 0);
    // The closing row depends on whether the run has left any rows in the list, not on the result
    // code.
    if (lbxErrs->count() > 0)
        AddRow(GetString(kComplete), 0);
    else
        AddRow(GetString(kNoErrors), 0);
    // A check that ended before reporting its end still lets the user out.
    if (!finished_) ShowFinished();
    ended_ = true;
    // A cancel made during the run is applied again once Execute has returned.
    if (cancelFlag) SetModalResult(mrCancel);
}

void TdlgChkProg::ShowFinished() {
    btnCancel->setText(Text(kClose));
    btnCancel->setEnabled(true);
    progBar->SetProgress(100);
    progBar->hide();
    lblStatus->hide();
    finished_ = true;
}

// While a fix is being decided, Cancel declines that fix and leaves the dialog open. At other
// times it sets cancelFlag and ends the dialog.
void TdlgChkProg::btnCancelClick() {
    if (fixWait_ == FIX_WAITING) {
        fixWait_ = FIX_SKIP;
        return;
    }
    cancelFlag = true;
    SetModalResult(mrCancel);
}

// Closing the window is refused as long as the Cancel button is disabled, the same condition that
// Escape obeys.
bool TdlgChkProg::FormCloseQuery() {
    if (!btnCancel->isEnabled()) return false;
    SetModalResultQuietly(mrCancel);
    return true;
}

// Escape is the Cancel button's, and only while that button may be pressed.
void TdlgChkProg::reject() {
    if (btnCancel->isEnabled()) btnCancelClick();
}

int TdlgChkProg::AddRow(const std::string& text, int value) {
    const int index = lbxErrs->Add(text, value);
    lbxErrs->setCurrentRow(index);
    MeasureRow(text);
    return index;
}

// Widens the scrolled area to the longest description so far; it never narrows. With the initial
// columns, a description 400 pixels wide ends at 139 + 7 + 400 = 546, which exceeds 464 - 4, so
// the inner widget becomes 558 wide. The column number counts from 0 for ColPosition and is passed
// one higher to GetColStringFromStr.
void TdlgChkProg::MeasureRow(const std::string& text) {
    const QString description = AnsiText(GetColStringFromStr(text, kDescriptionColumn + 1));
    const int right = lbxErrs->ColPosition(kDescriptionColumn) + 7 + lbxErrs->fontMetrics().horizontalAdvance(description);
    if (right <= widest_) return;
    widest_ = right;
    QWidget* inner = sbxErrList->widget();
    if (widest_ > sbxErrList->width() - 4 && inner->width() < widest_ + 12) {
        inner->resize(widest_ + 12, inner->height());
        // Header and list are not in a layout, so they have to be widened by hand along with
        // inner.
        hdrErrList->resize(inner->width(), hdrErrList->height());
        lbxErrs->resize(inner->width(), lbxErrs->height());
    }
}

// Blocks the caller until Fix or Cancel is pressed and returns true for Fix. Cancel is enabled for
// the wait, whatever its state was, and gets its earlier state back afterwards.
bool TdlgChkProg::WaitForFixChoice() {
    const bool cancelWasEnabled = btnCancel->isEnabled();
    btnFix->setEnabled(true);
    btnCancel->setEnabled(true);
    fixWait_ = FIX_WAITING;
    progBar->hide();
    lblStatus->setText(Text(kSelectFix));
    while (fixWait_ == FIX_WAITING) {
        // An application that is shutting down counts as a skipped fix, so the loop can end
        // without a button press.
        if (QCoreApplication::closingDown()) {
            fixWait_ = FIX_SKIP;
            break;
        }
        // Sleeps until an event arrives instead of spinning.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const bool fix = fixWait_ == FIX_CHOSEN;
    fixWait_ = FIX_IDLE;
    btnCancel->setEnabled(cancelWasEnabled);
    btnFix->setEnabled(false);
    progBar->show();
    lblStatus->setText(Text(kChecking));
    return fix;
}

// Fills the second column of the waiting row by inserting text after the first bar, so that column
// must have been left empty: "A||12|B" becomes "A|X|12|B", X being the kYes or kNo string. A row
// without a bar keeps its text. Resetting awaitingRow_ makes a second call do nothing.
void TdlgChkProg::SetFixedStatus(bool fixed) {
    if (awaitingRow_ < 0 || awaitingRow_ >= lbxErrs->count()) return;
    std::string text = lbxErrs->GetStr(awaitingRow_);
    const std::size_t bar = text.find('|');
    if (bar != std::string::npos) text.insert(bar + 1, GetString(fixed ? kYes : kNo));
    // The value has to be read before the item is deleted. takeItem gives up the list's ownership,
    // hence the delete.
    const int value = lbxErrs->GetVal(awaitingRow_);
    delete lbxErrs->takeItem(awaitingRow_);
    lbxErrs->Insert(awaitingRow_, text, value);
    lbxErrs->setCurrentRow(awaitingRow_);
    awaitingRow_ = -1;
}

// Keeps the list columns under their headings. If the second section grows from 40 to 60, the
// third starts at 110 and its column moves to 109.
void TdlgChkProg::hdrErrListSectionResize() {
    for (int i = 0; i < hdrErrList->count() && i < 9 && i < LIST_COLUMNS; ++i) {
        const int left = hdrErrList->sectionPosition(i);
        lbxErrs->SetColPosition(i, i == 0 ? left + 2 : left - 1);
    }
    lbxErrs->viewport()->update();
}
