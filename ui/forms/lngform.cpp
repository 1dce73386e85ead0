/*
 * Runs a dialog's work once it has been shown and decides when it may close. The first showEvent
 * queues FormActivate, and inWork_ is set while that runs. A result that arrives meanwhile waits
 * in modalResult_ until the work returns. Each way to done() asks FormCloseQuery first; a refusal
 * in TryClose clears the result, so the dialog stays open.
 */
#include "uiforms/lngform.h"

#include <QCloseEvent>
#include <QTimer>

#include "uiwidgets/columnlist.h"

TlngForm::TlngForm(QWidget* owner) : QDialog(owner) {}

QString TlngForm::Text(int id) { return AnsiText(::GetString(id)); }

void TlngForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (activated_) return;
    activated_ = true;
    QTimer::singleShot(0, this, [this] {
        inWork_ = true;
        FormActivate();
        inWork_ = false;
        if (modalResult_ != mrNone && isVisible()) TryClose(modalResult_);
    });
}

void TlngForm::SetModalResult(int r) {
    modalResult_ = r;
    if (!inWork_ && r != mrNone) TryClose(r);
}

void TlngForm::TryClose(int r) {
    if (!FormCloseQuery()) {
        modalResult_ = mrNone;
        return;
    }
    done(modalResult_ != mrNone ? modalResult_ : r);
}

void TlngForm::PostClose() {
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

void TlngForm::closeEvent(QCloseEvent* e) {
    // Ignored in every case, so that only done() ends the dialog, with a result.
    e->ignore();
    if (!FormCloseQuery()) return;
    // During the work the result waits for the work to return.
    if (modalResult_ == mrNone) modalResult_ = mrCancel;
    if (!inWork_) done(modalResult_);
}

// Escape: as the Cancel button or the close box would.
void TlngForm::reject() {
    if (inWork_) {
        modalResult_ = mrCancel;
        return;
    }
    TryClose(mrCancel);
}
