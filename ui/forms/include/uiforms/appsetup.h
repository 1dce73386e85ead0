// How the program looks: one sans font at the forms' pixel sizes, the
// classic palette, the number format of the user's locale.
#pragma once

#include "uilogic/vl_gui.h"

inline constexpr int kFormFontPixels = 11;
inline constexpr int kListFontPixels = 13;

// The shipped font and the English locale, for the program and its tests.
void SetUpLook();
void PinLookForTests();
// The separators of the locale in force.
NumberLocale CurrentNumberLocale();
