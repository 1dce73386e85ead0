// The text of a bar part stands out from every fill the charts give it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include "uiwidgets/barpanel.h"

namespace {

int Luminance(QRgb c) { return (299 * qRed(c) + 587 * qGreen(c) + 114 * qBlue(c)) / 1000; }

TEST(BarPart, TextIsReadableOnEveryFill) {
    const struct {
        const char* what;
        QColor fill;
    } fills[] = {
        {"data (blue)", QColor(0, 0, 255)},
        {"waste (aqua)", QColor(0, 255, 255)},
        {"no data (white)", QColor(255, 255, 255)},
        {"button face", QColor(192, 192, 192)},
    };
    for (const auto& f : fills) {
        TBarPart part;
        part.resize(80, 20);
        part.SetColor(f.fill);
        part.setText("97 %");
        QApplication::processEvents();
        const QImage image = part.grab().toImage();
        // The text's pixels are those farthest from the fill.
        const int fill = Luminance(f.fill.rgb());
        int contrast = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                contrast = std::max(contrast, std::abs(Luminance(image.pixel(x, y)) - fill));
        EXPECT_GE(contrast, 128) << f.what;
    }
}

}  // namespace
