#include "app_setup.h"

#include <QApplication>
#include <QFont>
#include <QLocale>
#include <QStyle>
#include <QStyleFactory>

#include <clocale>

namespace forms {

void SetUpApplication(QApplication& app) {
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(QLocale::c());
    app.setApplicationName("tabwright");
    app.setStyle(QStyleFactory::create("Fusion"));
    QFont font("DejaVu Sans");
    font.setPixelSize(12);
    app.setFont(font);
    // The palette of the style itself, not the desktop's.
    app.setPalette(app.style()->standardPalette());
}

}  // namespace forms
