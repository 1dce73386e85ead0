// The controls every dialog places at fixed pixels: a named plain-text
// label and a push button of the standard size that is not a default on
// focus.
#pragma once

#include <QLabel>
#include <QPushButton>

QLabel* PlainLabel(QWidget* parent, const QString& name, const QString& text, const QRect& at, bool right = false);
QPushButton* DialogButton(QWidget* parent, const char* name, const char* text, int x, int y);
