// The program's pictures, by resource name: glyphs, caption pictures, the
// splash images and the background tile, drawn rather than stored.
#pragma once

#include <QPixmap>
#include <QString>

// A null picture for an unknown name.
QPixmap ResourceBitmap(const QString& name);
