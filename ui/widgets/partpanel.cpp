/*
 * Paints one block of a disk map and the framed swatch of a chart legend. A change of type,
 * selection or caption is stored and queues a repaint, so painting reads the state as it stands
 * when Qt delivers the event. The mouse handlers emit signals and leave the selection alone; it
 * changes through SetIsSelected. A block can hold other widgets, which are laid out again from
 * left to right when its size or border width is set.
 */
#include "uiwidgets/partpanel.h"

#include <QMouseEvent>
#include <QPainter>

#include "uiwidgets/classic.h"

namespace {

// Frame pixels on each side: a one-pixel border and a one-pixel raised
// bevel, or a two-pixel sunken bevel when selected.
constexpr int kFrame = 2;

}  // namespace

TPartPanel::TPartPanel(QWidget* parent) : QWidget(parent) {
    QFont f = font();
    setFont(f);
}

void TPartPanel::SetFSType(TFSType t) {
    if (t == fsType_) return;
    fsType_ = t;
    update();
}

// OnSelect goes out only on the change from off to on, after selected_ is stored, so a slot that
// calls back with true returns at the first test instead of recursing.
void TPartPanel::SetIsSelected(bool on) {
    if (on == selected_) return;
    selected_ = on;
    if (on) emit OnSelect(this);
    update();
}

void TPartPanel::SetCaption(const QString& c) {
    if (c == caption_) return;
    caption_ = c;
    update();
}

// The border width is never painted; it only moves the children inward, so a new layout is enough.
void TPartPanel::SetBorderWidth(int w) {
    borderWidth_ = w;
    LayoutChildren();
}

QColor TPartPanel::BlockColor() const {
    switch (fsType_) {
        case fsFAT: return QColor(0, 255, 0);
        case fsNTFS: return QColor(255, 0, 255);
        case fsHPFS: return QColor(0, 0, 255);
        case fsFAT32: return QColor(0, 128, 128);
        case fsLinux: return QColor(128, 0, 128);
        case fsLSwap: return QColor(128, 0, 0);
        case fsExtended: return QColor(0, 255, 255);
        case fsFree: return QColor(128, 128, 128);
        case fsUnformatted: return QColor(255, 255, 255);
        case fsNone: return classic::kButtonFace;
        default: return QColor(255, 255, 0);
    }
}

QColor TPartPanel::FontColor() const {
    switch (fsType_) {
        case fsHPFS:
        case fsFAT32:
        case fsLinux:
        case fsLSwap:
        case fsExtended:
        case fsFree: return Qt::white;
        default: return Qt::black;
    }
}

void TPartPanel::paintEvent(QPaintEvent*) {
    ++paints_;
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, BlockColor());
    const int x0 = r.left(), y0 = r.top(), x1 = r.right(), y1 = r.bottom();
    if (selected_) {
        // Sunken, two pixels deep.
        p.setPen(classic::kButtonShadow);
        p.drawLine(x0, y0, x1, y0);
        p.drawLine(x0, y0, x0, y1);
        p.drawLine(x0 + 1, y0 + 1, x1 - 1, y0 + 1);
        p.drawLine(x0 + 1, y0 + 1, x0 + 1, y1 - 1);
        // The highlight comes second and so owns the two corners it shares with the shadow, top
        // right and bottom left.
        p.setPen(classic::kButtonHighlight);
        p.drawLine(x0, y1, x1, y1);
        p.drawLine(x1, y0, x1, y1);
        p.drawLine(x0 + 1, y1 - 1, x1 - 1, y1 - 1);
        p.drawLine(x1 - 1, y0 + 1, x1 - 1, y1 - 1);
    } else {
        p.setPen(classic::kWindowFrame);
        // A one-pixel pen draws one pixel past the rectangle's width and height, so without the -1
        // the right and bottom lines would fall outside the widget.
        p.drawRect(r.adjusted(0, 0, -1, -1));
        p.setPen(classic::kButtonHighlight);
        p.drawLine(x0 + 1, y0 + 1, x1 - 1, y0 + 1);
        p.drawLine(x0 + 1, y0 + 1, x0 + 1, y1 - 1);
        p.setPen(classic::kButtonShadow);
        p.drawLine(x0 + 1, y1 - 1, x1 - 1, y1 - 1);
        p.drawLine(x1 - 1, y0 + 1, x1 - 1, y1 - 1);
    }
    if (!caption_.isEmpty() && !IsContainer) {
        p.setPen(FontColor());
        p.drawText(r.adjusted(kFrame, kFrame, -kFrame, -kFrame), Qt::AlignCenter, caption_);
    }
}

// Children keep their own widths and get only position and height, in the order of children().
// With a border width of 3 and a height of 40 the inset is 5 and the height 30; widths of 50 and
// 70 land at x 5 and 55.
void TPartPanel::LayoutChildren() {
    const int inset = kFrame + borderWidth_;
    int x = inset;
    const int h = std::max(0, height() - 2 * inset);
    for (QObject* o : children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w->isWindow()) continue;
        w->setGeometry(x, inset, w->width(), h);
        x += w->width();
    }
}

void TPartPanel::resizeEvent(QResizeEvent*) { LayoutChildren(); }

// The base handler is not called, so the event stays accepted and a container block does not also
// receive the press on a block inside it.
void TPartPanel::mousePressEvent(QMouseEvent* e) {
    pressed_ = e->button() == Qt::LeftButton;
    emit mousePressed(this, e->button());
}

void TPartPanel::mouseReleaseEvent(QMouseEvent* e) {
    // A click needs the left button to go down and up on the block. pressed_ is written after the
    // signal, so the block must outlive its clicked slots.
    if (pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked(this);
    pressed_ = false;
}

void TLegendPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int L = 0, T = 0, R = width(), B = height();
    p.setPen(classic::kButtonHighlight);
    p.drawLine(L, B - 1, R - 1, B - 1);
    p.drawLine(R - 1, T, R - 1, B - 1);
    p.setPen(classic::kButtonShadow);
    p.drawLine(L, T, R - 1, T);
    p.drawLine(L, T, L, B - 1);
    p.setPen(classic::kButtonFace);
    p.drawLine(L + 1, B - 2, R - 2, B - 2);
    p.drawLine(R - 2, T + 1, R - 2, B - 2);
    p.setPen(classic::kWindowFrame);
    p.drawLine(L + 1, T + 1, R - 2, T + 1);
    p.drawLine(L + 1, T + 1, L + 1, B - 2);
    if (R - 3 > L + 2 && B - 3 > T + 2) p.fillRect(QRect(QPoint(L + 2, T + 2), QPoint(R - 4, B - 4)), Color);
}
