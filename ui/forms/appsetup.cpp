/*
 * Gives the application one fixed look, whatever the desktop's theme, and reads the number
 * separators from the default locale. SetUpLook works on application-wide state and needs the
 * QApplication to exist.
 */
#include "uiforms/appsetup.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLocale>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace {

const char* const kFontFiles[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                  "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};

}  // namespace

void SetUpLook() {
    // Registered before the font is asked for by its family name below.
    for (const char* f : kFontFiles) QFontDatabase::addApplicationFont(f);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QFont font("DejaVu Sans");
    font.setPixelSize(kFormFontPixels);
    QApplication::setFont(font);
    // Taken after setStyle, so the colours not replaced here are Fusion's own.
    QPalette pal = QApplication::style()->standardPalette();
    pal.setColor(QPalette::Window, QColor(192, 192, 192));
    pal.setColor(QPalette::Button, QColor(192, 192, 192));
    // Disabled texts in the classic grey: the style's own would vanish on
    // this face colour.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, QColor(128, 128, 128));
    QApplication::setPalette(pal);
}

void PinLookForTests() {
    // CurrentNumberLocale reads this default, so tests get "," and "." on any host.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    SetUpLook();
}

NumberLocale CurrentNumberLocale() {
    QLocale l;
    NumberLocale n;
    QString group = l.groupSeparator(), decimal = l.decimalPoint();
    // Only a single ASCII character is taken; a no-break space (U+00A0) leaves the default of
    // NumberLocale.
    if (group.size() == 1 && group[0].unicode() < 0x80) n.thousands = static_cast<char>(group[0].unicode());
    if (decimal.size() == 1 && decimal[0].unicode() < 0x80) n.decimal = static_cast<char>(decimal[0].unicode());
    return n;
}
