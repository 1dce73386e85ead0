/*
 * Gives modal forms a fixed frame and runs them through Ui(); a derived form calls FitAndCentre
 * once its layout is complete, since the size comes from sizeHint().
 */
#include "modal_form.h"

#include "ui_services.h"

#include <QGuiApplication>
#include <QScreen>

namespace forms {

ModalForm::ModalForm(QWidget* owner) : QDialog(owner) {
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
}

int ModalForm::ShowModal() { return Ui().RunModal(*this); }

void ModalForm::FitAndCentre() {
    setFixedSize(sizeHint());
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

}  // namespace forms
