// What the operation dialogs share: a named plain-text label and a push
// button of the standard size that is not a default on focus, both placed
// at fixed pixels, and the applying of the dialog's command on OK.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <functional>

#include "core/kxtypes.h"
#include "uiforms/lngform.h"

QLabel* PlainLabel(QWidget* parent, const QString& name, const QString& text, const QRect& at, bool right = false);
QPushButton* DialogButton(QWidget* parent, const char* name, const char* text, int x, int y);
// The dialog's command applied once the dialog is out of sight, so that the main
// window repaints first: OK when it was queued, else its failure shown and
// Cancel.
void ApplyOutOfSight(TlngForm& dialog, const std::function<KXRESULT()>& apply);
