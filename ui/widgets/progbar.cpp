/*
 * Draws a single value as a bar, pie, needle or plain text, and eight values as a pie with a rim.
 * The progress widget composes each paint in an off-screen image, because its percentage is
 * combined with the finished picture, and then copies the image to the screen. The chart
 * recomputes its slices whenever a value changes, so its painting only reads them. Both give
 * angles to Qt in sixteenths of a degree.
 */
#include "uiwidgets/progbar.h"

#include <QImage>
#include <QPainter>
#include <cmath>

TProgBar::TProgBar(QWidget* parent) : QWidget(parent) {
    // paintEvent covers the whole widget with its image, so Qt can skip clearing the background.
    // Code that left pixels unpainted would show stale content there.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(100, 100);
}

void TProgBar::Repaint() { update(); }

void TProgBar::SetProgress(s32 v) {
    if (value_.SetProgress(v)) Repaint();
}

// The sum is formed before ProgValue sees it, and the repaint is queued whatever SetProgress
// returns.
void TProgBar::AddProgress(s32 delta) {
    value_.SetProgress(value_.Progress() + delta);
    Repaint();
}

void TProgBar::SetMinValue(s32 v) {
    if (value_.SetMinValue(v)) Repaint();
}

void TProgBar::SetMaxValue(s32 v) {
    if (value_.SetMaxValue(v)) Repaint();
}

void TProgBar::SetKind(TProgBarKind k) {
    if (k != kind_) kind_ = k, Repaint();
}

void TProgBar::SetShowText(bool on) {
    if (on != showText_) showText_ = on, Repaint();
}

void TProgBar::SetSingleBorder(bool on) {
    if (on != single_) single_ = on, Repaint();
}

void TProgBar::SetForeColor(const QColor& c) {
    if (c != fore_) fore_ = c, Repaint();
}

void TProgBar::SetBackColor(const QColor& c) {
    if (c != back_) back_ = c, Repaint();
}

void TProgBar::paintEvent(QPaintEvent*) {
    ++paints_;
    QImage image(size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    // The black edge of the image is the frame.
    const QRect r = single_ ? rect().adjusted(1, 1, -1, -1) : rect();
    {
        // The enclosing block ends this painter before the text step opens another on the same
        // image; a paint device takes one painter at a time.
        QPainter p(&image);
        const int L = r.left(), T = r.top(), W = r.width(), H = r.height();
        const int percent = GetPercentDone();
        switch (kind_) {
            case pbkText: p.fillRect(r, back_); break;
            case pbkHorizontalBar: {
                p.fillRect(r, back_);
                // Rounded down, so a partial value never looks complete: with W at 98, 33 percent
                // gives 32 pixels and 100 percent gives 98.
                int n = std::min(W, static_cast<int>(std::floor(percent * 0.01 * W)));
                if (n > 0) p.fillRect(QRect(L, T, n, H), fore_);
                break;
            }
            case pbkVerticalBar: {
                p.fillRect(r, back_);
                int n = static_cast<int>(std::floor(percent * 0.01 * H));
                // The bar grows upward from the bottom edge and is held to H - 1 rows, so with H
                // at 98 a full bar has 97 rows and the top one keeps back_.
                if (n >= H) n = H - 1;
                if (n > 0) p.fillRect(QRect(L, T + H - n, W, n), fore_);
                break;
            }
            case pbkPie: {
                p.fillRect(r, palette().window());
                p.setPen(fore_);
                p.setBrush(back_);
                p.drawEllipse(r.adjusted(0, 0, -1, -1));
                if (percent > 0) {
                    p.setBrush(fore_);
                    // Clockwise from twelve o'clock.
                    p.drawPie(r.adjusted(0, 0, -1, -1), 90 * 16, -static_cast<int>(percent * 3.6 * 16));
                }
                break;
            }
            case pbkNeedle: {
                p.fillRect(r, palette().window());
                p.setPen(fore_);
                p.setBrush(back_);
                // The ellipse is about twice as high as the area, so its upper half fills the area
                // and its centre lies near the bottom edge.
                p.drawPie(QRect(L, T, W - 1, 2 * H - 2), 0, 180 * 16);
                p.drawLine(L, T + H - 1, L + W - 1, T + H - 1);
                if (percent > 0) {
                    const int mx = width() / 2;
                    const double a = percent * 0.01 * M_PI;
                    // The angle runs from 0 at the left to pi at the right. At 50 percent in a
                    // widget 100 wide the tip is at x 50, y T, straight above the base.
                    p.drawLine(mx, T + H - 2, static_cast<int>((1 - std::cos(a)) * mx),
                               static_cast<int>(T + (1 - std::sin(a)) * (H - 2)));
                }
                break;
            }
        }
    }
    if (showText_) {
        // The text gets a black image of its own because XOR with black changes nothing, while
        // white flips every bit. With the default colours a digit is white over the bar and black
        // beside it, even when the bar's edge cuts through it.
        QImage text(size(), QImage::Format_RGB32);
        text.fill(Qt::black);
        {
            QPainter p(&text);
            p.setFont(font());
            p.setPen(Qt::white);
            p.setClipRect(r);
            const QString s = QString::number(GetPercentDone()) + "%";
            const QFontMetrics fm(font());
            const int x = (r.width() - fm.horizontalAdvance(s) + 1) / 2;
            const int y = (r.height() - fm.height() + 1) / 2;
            // drawText places the baseline, so the ascent is added to the top of the line.
            p.drawText(x, y + fm.ascent(), s);
        }
        // The text shows in the inverse of what lies beneath it.
        QPainter p(&image);
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        p.drawImage(0, 0, text);
    }
    QPainter(this).drawImage(0, 0, image);
}

TPieChart::TPieChart(QWidget* parent) : QWidget(parent) { slices_ = ComputePieSlices(values_); }

// One value changes the shares of the others, so all eight slices are computed again. A slice
// index outside 0 to 7 is ignored.
void TPieChart::SetValue(int slice, u32 v) {
    if (slice < 0 || slice > 7 || values_[slice] == v) return;
    values_[slice] = v;
    slices_ = ComputePieSlices(values_);
    update();
}

void TPieChart::SetColor(int slice, TPieColor c) {
    if (slice < 0 || slice > 7 || colors_[slice] == c) return;
    colors_[slice] = c;
    update();
}

// Indexed by the enum value, so the rows here and in SideColor must keep the order of TPieColor.
QColor TPieChart::FaceColor(TPieColor c) {
    static const QColor k[] = {{192, 192, 192}, {255, 0, 0}, {255, 0, 255}, {0, 255, 0},
                               {255, 255, 0},   {0, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    return k[c];
}

QColor TPieChart::SideColor(TPieColor c) {
    static const QColor k[] = {{128, 128, 128}, {128, 0, 0},   {128, 0, 128}, {0, 128, 0},
                               {128, 128, 0},   {0, 0, 128},   {0, 128, 128}, {192, 192, 192}};
    return k[c];
}

void TPieChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(192, 192, 192));
    const int a = width() / 2, b = height() / 2;
    const int cx = a, cy = b, rx = a / 2, ry = b / 2, d = RimDepth();
    const QRect top(cx - rx, cy - ry, 2 * rx, 2 * ry);
    // Nothing to divide: the face alone.
    int start = 0;
    for (int i = 0; i < 8; ++i) {
        const PieSlice& s = slices_[i];
        if (s.degrees <= 0) continue;
        p.setPen(SideColor(colors_[i]));
        p.setBrush(SideColor(colors_[i]));
        // Stamps the slice from the lowest offset up to one pixel below the face, 11 times at a
        // width of 250. All rims must be done before the first face, or the side of a later slice
        // would cover an earlier face.
        for (int y = d; y > 0; --y) p.drawPie(top.translated(0, y), start * 16, s.degrees * 16);
        start += s.degrees;
    }
    // The faces need the same start angles as the rims below them.
    start = 0;
    p.setPen(Qt::black);
    bool any = false;
    for (int i = 0; i < 8; ++i) {
        const PieSlice& s = slices_[i];
        if (s.degrees <= 0) continue;
        any = true;
        p.setBrush(FaceColor(colors_[i]));
        // A full circle drawn as a pie would show a radius line.
        if (s.degrees >= 360)
            p.drawEllipse(top);
        else
            p.drawPie(top, start * 16, s.degrees * 16);
        start += s.degrees;
    }
    if (!any) {
        p.setBrush(QColor(192, 192, 192));
        p.drawEllipse(top);
    }
    // These two lines and the lower half arc outline the rim, joining the face to its lowest copy.
    p.drawLine(cx + rx - 1, cy, cx + rx - 1, cy + d);
    p.drawLine(cx - rx, cy, cx - rx, cy + d);
    p.setBrush(Qt::NoBrush);
    p.drawArc(top.translated(0, d), 180 * 16, 180 * 16);
}
