/*
 * Holds a panel that shows one form at a time, a label that takes its parent's font, and a number
 * field that reports leaving only with a valid value.
 */
#include "uiwidgets/hosts.h"

#include <QKeyEvent>
#include <QLocale>
#include <QVBoxLayout>

TFormPanel::TFormPanel(QWidget* parent) : QWidget(parent) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
}

void TFormPanel::SetNewForm(QWidget* form) {
    // A guarded pointer, which becomes null if the old form is deleted meanwhile.
    QPointer<QWidget> previous = current_;
    current_ = form;
    if (form) {
        form->setWindowFlags(Qt::Widget);
        form->setParent(this);
        form->setAutoFillBackground(true);
        form->setPalette(palette());
        layout()->addWidget(form);
        form->show();
    }
    // Setting the same form again keeps it; null just takes the old one away.
    if (previous && previous != form) {
        previous->hide();
        layout()->removeWidget(previous);
        // Deferred, so a form may replace itself from one of its own handlers.
        if (DestroyForms) previous->deleteLater();
    }
}

void TFormPanel::ClearForm() {
    if (current_ && DestroyForms) current_->deleteLater();
    current_ = nullptr;
}

TIntlLabel::TIntlLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

// Keeps the label's own bold, italic and pixel size.
void TIntlLabel::Loaded() {
    if (!parentWidget()) return;
    QFont own = font();
    QFont f = parentWidget()->font();
    f.setBold(own.bold());
    f.setItalic(own.italic());
    if (own.pixelSize() > 0) f.setPixelSize(own.pixelSize());
    setFont(f);
}

bool TDoubleEdit::CheckValue() {
    bool ok = false;
    // The default locale decides the decimal sign; empty text fails.
    QLocale().toDouble(text(), &ok);
    if (ok) return true;
    if (ShowError) ShowError("Value entered is not a valid number", "Error");
    selectAll();
    // Takes the focus back, so a bad value holds the user in the field.
    setFocus();
    return false;
}

void TDoubleEdit::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    if (CheckValue()) emit exited();
}

void TDoubleEdit::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        if (CheckValue()) emit exited();
        selectAll();
    }
    QLineEdit::keyPressEvent(e);
}
