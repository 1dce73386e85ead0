/*
 * Gives the windows one replaceable place for message boxes, modal dialogs, help, the beep and the
 * wait cursor. Callers go through Services(), which returns the Qt implementation until
 * SetServices puts another in its place. The scripted implementation opens no message box: it
 * records what was asked, shows the record to a callback and takes its answer from a queue.
 */
#include "uiforms/uiservices.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>

#include "uiwidgets/columnlist.h"

namespace {

QtUiServices gDefault;
UiServices* gServices = &gDefault;

}  // namespace

UiServices& Services() { return *gServices; }
// The object is not owned here, so it must outlive its use; null brings back the Qt default, which
// keeps Services() from ever dereferencing null.
void SetServices(UiServices* s) { gServices = s ? s : &gDefault; }

void UiServices::ProcessMessages() { QCoreApplication::processEvents(); }
int UiServices::RunModal(QDialog& d) { return d.exec(); }
void UiServices::Beep() { QApplication::beep(); }

MsgAnswer QtUiServices::MessageBox(const std::string& caption, const std::string& text, MsgButtons buttons,
                                   MsgIcon icon) {
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(AnsiText(caption));
    box.setText(AnsiText(text));
    switch (icon) {
        case MsgIcon::information: box.setIcon(QMessageBox::Information); break;
        case MsgIcon::warning: box.setIcon(QMessageBox::Warning); break;
        case MsgIcon::question: box.setIcon(QMessageBox::Question); break;
        case MsgIcon::stop: box.setIcon(QMessageBox::Critical); break;
        case MsgIcon::none: break;
    }
    switch (buttons) {
        case MsgButtons::ok: box.setStandardButtons(QMessageBox::Ok); break;
        case MsgButtons::okCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        case MsgButtons::yesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
        case MsgButtons::yesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
    }
    switch (box.exec()) {
        case QMessageBox::Ok: return MsgAnswer::ok;
        case QMessageBox::Yes: return MsgAnswer::yes;
        case QMessageBox::No: return MsgAnswer::no;
        default: return MsgAnswer::cancel;
    }
}

void QtUiServices::Help(const std::string& file, int command, int context) {
    // A context of zero counts as none given, and the command number is shown instead.
    QMessageBox::information(QApplication::activeWindow(), "Help",
                             QString("Help file %1, topic %2").arg(AnsiText(file)).arg(context ? context : command));
}

void QtUiServices::SetWaitCursor(bool on) {
    if (on) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        // No nesting count: the guard ends every wait.
        while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    }
}

MsgAnswer ScriptedServices::MessageBox(const std::string& caption, const std::string& text, MsgButtons buttons,
                                       MsgIcon icon) {
    boxes.push_back({caption, text, buttons, icon});
    // The box is recorded first and the queue read last, so the callback can still add the answer
    // to the box it is looking at.
    if (onBox) onBox(boxes.back());
    if (!answers.empty()) {
        MsgAnswer a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    // With the queue empty the box is agreed to: ok where there is an OK button, yes where there
    // are Yes and No.
    return buttons == MsgButtons::ok || buttons == MsgButtons::okCancel ? MsgAnswer::ok : MsgAnswer::yes;
}

void ScriptedServices::Help(const std::string&, int command, int context) {
    helpContexts.push_back(context ? context : command);
}
