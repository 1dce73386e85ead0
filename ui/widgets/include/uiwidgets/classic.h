// The fixed system colours the program's own controls paint with, so that
// they look the same under every style and every test sees the same pixels.
#pragma once

#include <QColor>

#include "core/kxtypes.h"

namespace classic {

inline const QColor kButtonFace(192, 192, 192);
inline const QColor kButtonHighlight(255, 255, 255);
inline const QColor kButtonShadow(128, 128, 128);
inline const QColor kWindowFrame(0, 0, 0);
inline const QColor kWindow(255, 255, 255);
inline const QColor kWindowText(0, 0, 0);
inline const QColor kHighlight(0, 0, 128);
inline const QColor kHighlightText(255, 255, 255);

// A Windows colour value holds red in its low byte.
inline QColor FromColorRef(u32 c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

}  // namespace classic
