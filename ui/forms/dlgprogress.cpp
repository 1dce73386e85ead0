/*
 * Runs a command while showing its progress as one total bar and up to four step rows.
 * FormActivate starts the command once, in the same thread, so the window only stays alive because
 * the progress methods process messages. Both buttons start disabled, and while they are,
 * FormCloseQuery refuses to close the form. Reaching 100 % in total enables OK, and an error
 * enables Cancel, so the buttons' state also decides the result on closing.
 */
#include "uiforms/dlgprogress.h"

#include <QApplication>

#include "core/uibridge.h"
#include "uiforms/uiservices.h"
#include "vmodel/commands.h"

namespace {

constexpr int kCaption = 960, kEntireBatch = 979, kTitle = 990;

// Puts the bar into a panel of its own and returns the panel, with the bar in the reference.
// Hiding the panel hides the bar with it.
QWidget* BarPanel(QWidget* parent, TProgBar*& bar, const QRect& at) {
    auto* panel = new QWidget(parent);
    panel->setGeometry(at);
    bar = new TProgBar(panel);
    bar->setGeometry(0, 0, at.width(), at.height());
    return panel;
}

}  // namespace

TdlgProgress::TdlgProgress(CIBASE* command) : command_(command) {
    setObjectName("TdlgProgress");
    setFixedSize(418, 302);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
    setWindowTitle(Text(kCaption));

    lblOpLabel = new TIntlLabel("Current operation", this);
    lblOpLabel->setObjectName("lblOpLabel");
    lblOpLabel->setGeometry(12, 8, 394, 16);
    mmoOperation = new QPlainTextEdit(this);
    mmoOperation->setObjectName("mmoOperation");
    mmoOperation->setReadOnly(true);
    mmoOperation->setGeometry(12, 26, 394, 48);
    lblProgress = new TIntlLabel(Text(kEntireBatch), this);
    lblProgress->setObjectName("lblProgress");
    lblProgress->setGeometry(12, 80, 394, 16);
    pnlTotal = BarPanel(this, prgBarTotal, QRect(12, 98, 394, 20));
    pnlTotal->setObjectName("pnlTotal");
    prgBarTotal->setObjectName("prgBarTotal");
    prgBarTotal->SetForeColor(QColor(0, 0, 128));
    for (int i = 0; i < 4; ++i) {
        // Rows are 34 pixels apart: the last starts at 124 + 3 * 34 = 226 and its bar ends at 257,
        // above the buttons at 266.
        const int y = 124 + i * 34;
        lblProgBar[i] = new TIntlLabel(QString(), this);
        lblProgBar[i]->setObjectName(QString("lblProgBar%1").arg(i + 1));
        lblProgBar[i]->setGeometry(12, y, 394, 14);
        pnlProgBar[i] = BarPanel(this, prgBar[i], QRect(12, y + 15, 394, 16));
        pnlProgBar[i]->setObjectName(QString("pnlProgBar%1").arg(i + 1));
        prgBar[i]->setObjectName(QString("prgBar%1").arg(i + 1));
        lblProgBar[i]->hide();
        pnlProgBar[i]->hide();
    }
    // The result line takes the place of the second step row.
    lblProgBar2 = lblProgBar[1];
    btnOK = new QPushButton("&OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setGeometry(232, 266, 80, 25);
    btnOK->setEnabled(false);
    btnCancel = new QPushButton("&Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(326, 266, 80, 25);
    btnCancel->setEnabled(false);
    connect(btnOK, &QPushButton::clicked, this, [this] { SetModalResult(mrOK); });
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        cancelRequested = true;
        SetModalResult(mrCancel);
    });
}

void TdlgProgress::FormActivate() {
    Services().ProcessMessages();
    // Tested after the messages are processed, because a second activation may have been handled
    // among them and have started the command already. The flag is set before Execute, whose own
    // message handling could activate the form again.
    if (started) return;
    started = true;
    result = command_ ? command_->Execute() : 0;
    // 0 and 7 are not reported as errors; both go on to the tests below.
    if (result != 0 && result != 7) {
        if (ui) ui->DisplayError(static_cast<int>(result), 96, 0, 0, 0);
        // FormCloseQuery needs an enabled button, so Cancel must be enabled before the close is
        // posted.
        btnCancel->setEnabled(true);
        SetModalResult(mrCancel);
        PostClose();
    } else if (cancelRequested) {
        SetModalResult(mrCancel);
        PostClose();
    } else if (!btnOK->isEnabled()) {
        // A run that ended without reaching 100 % must still let the user out.
        SetTotalProgress(100);
    }
}

// Moves the total bar forwards only: at 60, a call with 40 changes nothing. At 100 the buttons
// switch over once, as the test for a disabled OK fails from then on.
void TdlgProgress::SetTotalProgress(int percent) {
    // Until the bar has left 0 the form is painted at once, so that it is visible before a long
    // step begins.
    if (prgBarTotal->Progress() == 0) {
        repaint();
        Services().ProcessMessages();
    }
    const int now = prgBarTotal->Progress();
    if (now < percent && now < 100) prgBarTotal->SetProgress(percent);
    if (prgBarTotal->Progress() == 100 && !btnOK->isEnabled()) {
        QApplication::setApplicationDisplayName(Text(kTitle));
        btnOK->setEnabled(true);
        btnCancel->setEnabled(false);
        btnOK->setFocus();
        btnOK->setDefault(true);
    }
}

// Rows count from 1, and other numbers are ignored. Text 0 hides the row, a new text shows it, and
// the same text again only moves the bar.
void TdlgProgress::SetStepProgress(int row, int percent, int textId) {
    if (row < 1 || row > 4) return;
    const int i = row - 1;
    if (textId == 0) {
        if (pnlProgBar[i]->isVisible()) {
            pnlProgBar[i]->hide();
            lblProgBar[i]->hide();
            // Forgetting the text lets the same one show the row again later.
            stepIds_[i] = 0;
        }
    } else if (textId != stepIds_[i]) {
        lblProgBar[i]->setText(Text(textId));
        pnlProgBar[i]->show();
        lblProgBar[i]->show();
        stepIds_[i] = textId;
    }
    // Only the low byte is used as the percentage: 306, which is 0x132, gives 50.
    prgBar[i]->SetProgress(percent & 0xFF);
    Services().ProcessMessages();
}

bool TdlgProgress::FormCloseQuery() {
    if (!btnOK->isEnabled() && !btnCancel->isEnabled()) return false;
    // Cancel is enabled only after an error, since reaching 100 % disables it, so its state tells
    // which result fits.
    SetModalResultQuietly(btnCancel->isEnabled() ? mrCancel : mrOK);
    return true;
}
