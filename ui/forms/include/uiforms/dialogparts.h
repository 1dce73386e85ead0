// What the operation dialogs share: a named plain-text label and a push
// button of the standard size that is not a default on focus, both placed
// at fixed pixels, and the applying of the dialog's command on OK.
#pragma once

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <utility>
#include <vector>

#include "core/kxtypes.h"
#include "uiforms/lngform.h"

QLabel* PlainLabel(QWidget* parent, const QString& name, const QString& text, const QRect& at, bool right = false);
QPushButton* DialogButton(QWidget* parent, const char* name, const char* text, int x, int y);
class TColumnListBase;

// A list's header of fixed sections (caption, width) that cannot be clicked.
QHeaderView* ListHeader(QWidget* parent, const char* name, const std::vector<std::pair<const char*, int>>& sections);
// The list's columns moved to the header's sections: each of the first nine
// starts at its section's left edge, all but the first one pixel before it.
void FollowHeader(const QHeaderView& header, TColumnListBase& list);
// The dialog's command applied once the dialog is out of sight, so that the main
// window repaints first: OK when it was queued, else its failure shown and
// Cancel.
void ApplyOutOfSight(TlngForm& dialog, const std::function<KXRESULT()>& apply);
