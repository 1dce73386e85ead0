/*
 * Sends message boxes and modal runs through one replaceable object: Ui() returns the current one,
 * and SetUi exchanges it for the calls that follow.
 */
#include "ui_services.h"

#include <QDialog>
#include <QMessageBox>

namespace forms {

const char* const kApplicationTitle = "Partition Table Editor 1.0";

namespace {

UiServices desktop;
UiServices* current = &desktop;

QMessageBox::Icon boxIcon(Icon icon) {
    switch (icon) {
    case Icon::information: return QMessageBox::Information;
    case Icon::question: return QMessageBox::Question;
    case Icon::warning: return QMessageBox::Warning;
    case Icon::none: break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

int UiServices::Message(QWidget* parent, const QString& caption, const QString& text, Buttons buttons, Icon icon) {
    QMessageBox box(boxIcon(icon), caption, text,
                    buttons == Buttons::yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent);
    const int answer = box.exec();
    // An ok box gives kIdOk however it was closed; a yesNo box counts everything but Yes as No.
    if (buttons == Buttons::ok) return kIdOk;
    return answer == QMessageBox::Yes ? kIdYes : kIdNo;
}

int UiServices::RunModal(QDialog& form) { return form.exec(); }

UiServices& Ui() { return *current; }

// Only the pointer is kept: the caller owns the object and must call this with null before
// destroying it.
void SetUi(UiServices* services) { current = services ? services : &desktop; }

}  // namespace forms
