/*
 * Draws a bar as two flat coloured labels inside a panel that paints its own border and bevel. The
 * right part has a set width and the left one takes the rest; construction, width changes and
 * resizes all go through one placing routine. Painting and placing must use the same inset, the
 * bevel plus one pixel for a border, or the labels would cover the frame.
 */
#include "uiwidgets/barpanel.h"

#include <QPainter>
#include <algorithm>

#include "uiwidgets/classic.h"

TBarPart::TBarPart(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    setAutoFillBackground(true);
    setTextFormat(Qt::PlainText);
    SetColor(classic::kButtonFace);
}

void TBarPart::SetColor(const QColor& c) {
    color_ = c;
    QPalette p = palette();
    p.setColor(QPalette::Window, c);
    // White on the dark fills (the blue of the data), black on the light ones.
    const int luminance = (299 * c.red() + 587 * c.green() + 114 * c.blue()) / 1000;
    // Pure blue gives 114 * 255 / 1000 = 29 and white text; aqua gives 178 and black text.
    p.setColor(QPalette::WindowText, luminance < 128 ? Qt::white : Qt::black);
    setPalette(p);
    update();
}

TBarPanel::TBarPanel(QWidget* parent, int bevel, bool border)
    : QWidget(parent), fill(new TBarPart(this)), right(new TBarPart(this)), bevel_(bevel), border_(border) {
    Place();
}

int TBarPanel::UsableWidth() const { return std::max(0, width() - 2 * (bevel_ + (border_ ? 1 : 0))); }

void TBarPanel::SetRightWidth(int w) {
    rightWidth_ = std::clamp(w, 0, UsableWidth());
    Place();
}

// With width 100, bevel 2 and a border the inset is 3 and 94 pixels are shared: a right width of
// 30 starts at x 67 and leaves 64 for the fill.
void TBarPanel::Place() {
    const int inset = bevel_ + (border_ ? 1 : 0);
    const int w = UsableWidth(), h = std::max(0, height() - 2 * inset);
    // A panel shrunk after the width was set limits it here only; the stored width stays, so
    // growing again restores it.
    const int rw = std::min(rightWidth_, w);
    right->setGeometry(inset + w - rw, inset, rw, h);
    fill->setGeometry(inset, inset, w - rw, h);
}

void TBarPanel::resizeEvent(QResizeEvent*) { Place(); }

void TBarPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), classic::kButtonFace);
    QRect r = rect().adjusted(0, 0, -1, -1);
    if (border_) {
        p.setPen(classic::kWindowFrame);
        p.drawRect(r);
        r.adjust(1, 1, -1, -1);
    }
    for (int i = 0; i < bevel_; ++i) {
        p.setPen(classic::kButtonHighlight);
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(classic::kButtonShadow);
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
        r.adjust(1, 1, -1, -1);
    }
}
