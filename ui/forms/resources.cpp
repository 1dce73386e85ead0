/*
 * Paints the user interface's pictures at run time, so no image files are read. ResourceBitmap
 * compares the name it is given with the known ones and hands colours and texts to a helper, which
 * creates a pixmap, fills the background, paints on it and returns it. Nothing is cached or
 * shared, so each call paints afresh. Since these are QPixmaps, the application object must exist
 * before the first call.
 */
#include "uiforms/resources.h"

#include <QFont>
#include <QPainter>

namespace {

// The text is measured in the font it is drawn with before the pixmap is made, so the width
// follows the text: one of 50 pixels gives a picture of 54 by 24.
QPixmap Caption(const QString& text, const QColor& colour) {
    QFont f("DejaVu Sans");
    f.setPixelSize(16);
    f.setBold(true);
    QFontMetrics fm(f);
    QPixmap p(fm.horizontalAdvance(text) + 4, 24);
    p.fill(Qt::white);
    QPainter g(&p);
    g.setFont(f);
    g.setPen(colour);
    g.drawText(p.rect(), Qt::AlignVCenter | Qt::AlignLeft, text);
    return p;
}

// The hot face is the same colour with its brightness times 1.3, so a green of 160 becomes 208.
// The circle leaves a margin of 4 pixels on each side.
QPixmap Button(const QColor& face, bool hot) {
    QPixmap p(40, 40);
    p.fill(Qt::white);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(hot ? face.lighter(130) : face);
    g.setPen(QPen(Qt::black, 1));
    g.drawEllipse(4, 4, 32, 32);
    return p;
}

QPixmap Glyph(const QColor& colour, const QString& mark) {
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setPen(Qt::black);
    g.setBrush(colour);
    g.drawRect(1, 3, 13, 10);
    QFont f("DejaVu Sans");
    f.setPixelSize(9);
    f.setBold(true);
    g.setFont(f);
    // A one-pixel outline makes the 13 by 10 rectangle cover 14 by 11 pixels, and the mark is
    // centred in that area.
    g.drawText(QRect(1, 3, 14, 11), Qt::AlignCenter, mark);
    return p;
}

QPixmap Drive(bool readOnly) {
    QPixmap p(16, 9);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setPen(Qt::black);
    g.setBrush(QColor(192, 192, 192));
    // With its outline this covers 16 by 9 pixels, the whole picture.
    g.drawRect(0, 0, 15, 8);
    g.fillRect(11, 5, 3, 2, readOnly ? Qt::red : Qt::green);
    return p;
}

// White text on the pictures' dark blue.
void Write(QPainter& g, const QRect& r, const QString& text, int pixels, bool bold) {
    QFont f("DejaVu Sans");
    // Sized in pixels and not in points, so that the text keeps its proportion to pictures of
    // fixed size at any screen resolution.
    f.setPixelSize(pixels);
    f.setBold(bold);
    g.setFont(f);
    g.setPen(Qt::white);
    g.drawText(r, Qt::AlignCenter, text);
}

QPixmap Splash(const QString& title, const QString& sub) {
    QPixmap p(522, 290);
    p.fill(QColor(0, 0, 128));
    QPainter g(&p);
    Write(g, QRect(0, 60, 522, 80), title, 40, true);
    Write(g, QRect(0, 150, 522, 40), sub, 16, false);
    return p;
}

// The about box's picture: the splash shrunk that far would be unreadable.
QPixmap Logo(const QString& mark) {
    QPixmap p(64, 64);
    p.fill(QColor(0, 0, 128));
    QPainter g(&p);
    Write(g, p.rect(), mark, 40, true);
    return p;
}

}  // namespace

// Names must match exactly, including case; an unknown one falls through to a null pixmap, which a
// caller can tell by isNull().
QPixmap ResourceBitmap(const QString& name) {
    if (name == "IDB_APL_TEXT") return Caption("Apply", QColor(0, 0, 128));
    if (name == "IDB_EXT_TEXT") return Caption("Exit", QColor(0, 0, 128));
    if (name == "IDB_CRT_TEXT") return Caption("Create", QColor(0, 0, 128));
    if (name == "IDB_ANL_TEXT") return Caption("Analyze", QColor(0, 0, 128));
    if (name == "IDB_RDS_TEXT") return Caption("Redistribute", QColor(0, 0, 128));
    if (name == "IDB_RCL_TEXT") return Caption("Reclaim", QColor(0, 0, 128));
    if (name == "IDB_POS_TEXT") return Caption("New system", QColor(0, 0, 128));
    if (name == "BTN_APPLY") return Button(QColor(0, 160, 0), false);
    if (name == "BTN_APPLY_HOT") return Button(QColor(0, 160, 0), true);
    if (name == "BTN_EXIT") return Button(QColor(192, 0, 0), false);
    if (name == "BTN_EXIT_HOT") return Button(QColor(192, 0, 0), true);
    if (name == "BTN_WIZARD") return Button(QColor(0, 96, 192), false);
    if (name == "BTN_WIZARD_HOT") return Button(QColor(0, 96, 192), true);
    if (name == "IDB_VL_SPLASH") return Splash("Velmora", "");
    if (name == "IDB_AX_SPLASH") return Splash("Ardentix", "Partition manager for Windows NT");
    if (name == "IDB_VL_LOGO") return Logo("V");
    if (name == "IDB_AX_LOGO") return Logo("A");
    if (name == "TILE") {
        QPixmap p(16, 16);
        p.fill(Qt::white);
        QPainter g(&p);
        g.setPen(QColor(232, 232, 240));
        // The line runs from corner to corner, so tiles laid side by side join into unbroken
        // diagonals.
        g.drawLine(0, 15, 15, 0);
        return p;
    }
    if (name == "DRIVE") return Drive(false);
    if (name == "DRIVE_RO") return Drive(true);
    if (name == "GLYPH_MOVE") return Glyph(QColor(0, 255, 0), "\u2194");
    if (name == "GLYPH_CREATE") return Glyph(QColor(255, 255, 255), "+");
    if (name == "GLYPH_DELETE") return Glyph(QColor(255, 255, 255), "x");
    if (name == "GLYPH_LABEL") return Glyph(QColor(255, 255, 192), "A");
    if (name == "GLYPH_FORMAT") return Glyph(QColor(0, 255, 255), "F");
    if (name == "GLYPH_COPY") return Glyph(QColor(255, 255, 255), "C");
    if (name == "GLYPH_CHECK") return Glyph(QColor(192, 255, 192), "\u2713");
    if (name == "GLYPH_INFO") return Glyph(QColor(192, 192, 255), "i");
    if (name == "GLYPH_APPLY") return Glyph(QColor(0, 192, 0), "\u2714");
    if (name == "GLYPH_DISCARD") return Glyph(QColor(255, 128, 128), "\u21B6");
    return {};
}
