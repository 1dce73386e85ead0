/*
 * Builds the labels, buttons and memos that the dialogs place at fixed positions, and wraps what
 * they need at run time: texts, error display, label checking and the start of a program. A dialog
 * gives LabelKeyFilter its label field and command; a printable key is then tried on the command
 * as the text it would lead to, before the field takes it. The greatest label length travels as a
 * property of the field, written by SetLabelLimit and read back by LabelLimit.
 */
#include "uiforms/dlgcommon.h"

#include <QKeyEvent>

#include "core/uibridge.h"
#include "uiforms/uiservices.h"
#include "uilogic/vl_gui.h"
#include "uiwidgets/columnlist.h"
#include "vmodel/ci_ui.h"
#include "vmodel/commands.h"
#include "win32/process.h"

QLabel* PlaceLabel(QWidget* parent, const char* name, const QString& text, const QRect& r) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(r);
    return l;
}

QPushButton* PlaceButton(QWidget* parent, const char* name, const QString& text, const QRect& r) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(r);
    // Without auto-default, Enter goes to the button the form made default, not to the one that
    // has the focus.
    b->setAutoDefault(false);
    return b;
}

QPlainTextEdit* PlaceMemo(QWidget* parent, const char* name, const QRect& r) {
    auto* m = new QPlainTextEdit(parent);
    m->setObjectName(name);
    m->setGeometry(r);
    m->setReadOnly(true);
    m->setFrameShape(QFrame::NoFrame);
    m->setFocusPolicy(Qt::NoFocus);
    m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A memo of the form's face colour, as the advisory texts are shown.
    QPalette pal = m->palette();
    pal.setColor(QPalette::Base, parent->palette().color(QPalette::Window));
    m->setPalette(pal);
    return m;
}

// The help context is read at the click, so a form may set it after connecting, as TdlgConvert
// does.
void ConnectCancelAndHelp(TlngForm* form, QPushButton* cancel, QPushButton* help) {
    if (cancel) QObject::connect(cancel, &QPushButton::clicked, form, [form] { form->SetModalResult(mrCancel); });
    if (help)
        QObject::connect(help, &QPushButton::clicked, form, [form] { Services().Help("ax.hlp", 0, form->helpContext); });
}

// Falls back on a plain VL_GUI when gCIUI is null or of another type, so the reference is valid
// either way.
VL_GUI& Gui() {
    static VL_GUI plain;
    auto* g = dynamic_cast<VL_GUI*>(gCIUI);
    return g ? *g : plain;
}

QString PartName(VPartition* p) { return p ? AnsiText(Gui().GetPartNameString(p)) : QString(); }

QString SizeText(double mb, bool grouped) { return AnsiText(Gui().GetSizeString(mb, grouped)); }

void ShowCode(long long code) {
    if (code != 0 && ui) ui->DisplayError(static_cast<int>(code), 96, 0, 0, 0);
}

void ShowMessage(QPlainTextEdit* memo, u32 messageId) {
    const QString text = messageId ? TlngForm::Text(static_cast<int>(messageId)) : QString();
    if (memo->toPlainText().remove('\n') == text) return;
    memo->clear();
    memo->setPlainText(text);
}

// Gives the text the field would hold after ch: in "ABCD" with "BC" selected, "x" gives "AxD";
// with no selection and the cursor at 2 it gives "ABxCD".
QString TextAfterKey(const QLineEdit* edit, const QString& ch) {
    QString t = edit->text();
    if (edit->hasSelectedText()) {
        t.replace(edit->selectionStart(), static_cast<int>(edit->selectedText().size()), ch);
        return t;
    }
    t.insert(edit->cursorPosition(), ch);
    return t;
}

// The field owns the filter, while cmd is borrowed and must outlive the last key.
LabelKeyFilter::LabelKeyFilter(QLineEdit* edit, CI_LABEL* cmd, std::function<u8()> fsType, bool restoreOnRefusal)
    : QObject(edit), edit_(edit), cmd_(cmd), fsType_(std::move(fsType)), restore_(restoreOnRefusal) {
    edit->installEventFilter(this);
}

bool LabelKeyFilter::eventFilter(QObject* watched, QEvent* e) {
    if (watched != edit_ || e->type() != QEvent::KeyPress || !cmd_) return false;
    const QString ch = static_cast<QKeyEvent*>(e)->text();
    // Control keys pass unchecked.
    if (ch.isEmpty() || ch[0].unicode() < 32) return false;
    const u8 type = fsType_();
    if (LabelLimit(edit_) == 0) {
        Services().Beep();
        return true;
    }
    // Zero means the command accepts the text, and returning false lets the key go on to the
    // field.
    if (cmd_->SetNewLabel(FromAnsiText(TextAfterKey(edit_, ch)), type) == 0) return false;
    // The command was handed the refused text, so it is given the one still in the field.
    if (restore_) cmd_->SetNewLabel(FromAnsiText(edit_->text()), type);
    Services().Beep();
    return true;
}

void SetLabelLimit(QLineEdit* edit, int maxLength) {
    // Not Qt's own limit: that would cut a text the user is to be told about.
    edit->setProperty("labelLimit", maxLength);
}

// A field without a limit answers 32767, since 0 means that no label may be typed at all.
int LabelLimit(const QLineEdit* edit) {
    const QVariant v = edit->property("labelLimit");
    return v.isValid() ? v.toInt() : 32767;
}

bool StartCommandLine(const std::string& commandLine, PROCESS_INFORMATION* started) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWNORMAL;
    *started = {};
    // CreateProcessA takes a writable command line, hence the copy. With no program name given,
    // the program is the first word of that line.
    std::string line = commandLine;
    return CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE | NORMAL_PRIORITY_CLASS,
                          nullptr, nullptr, &si, started) != FALSE;
}
