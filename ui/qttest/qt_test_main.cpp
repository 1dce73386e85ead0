// The Qt tests run on the offscreen platform with one font and one locale,
// so that texts measure and pictures look the same on every machine.
#include <QApplication>
#include <QFontDatabase>
#include <QLocale>
#include <gtest/gtest.h>

#include "uiforms/appsetup.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    PinLookForTests();
    return RUN_ALL_TESTS();
}
