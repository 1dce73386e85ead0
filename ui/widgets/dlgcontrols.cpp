/*
 * Provides small dialog controls that paint or pass on input and leave its meaning to whoever
 * connects to their signals. The panel draws a frame and a fill and forwards mouse events; the
 * arrow pair and the edit's arrow keys both report steps of 1 and -1, so one handler can serve
 * both.
 */
#include "uiwidgets/dlgcontrols.h"

#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "uiwidgets/classic.h"

TPanel::TPanel(QWidget* parent) : QWidget(parent), color_(classic::kButtonFace) {
    // Without tracking, moves would be reported only while a button is held.
    setMouseTracking(true);
}

void TPanel::SetColor(const QColor& c) {
    if (c == color_) return;
    color_ = c;
    update();
}

void TPanel::SetBorder(bool single, int bevelWidth, int borderWidth) {
    single_ = single;
    bevel_ = bevelWidth;
    borderWidth_ = borderWidth;
    update();
}

// Works inwards, shrinking the rectangle after each layer: a single border, bevel 1 and border
// width 2 put the fill 4 pixels in.
void TPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QRect r = rect();
    if (single_) {
        p.setPen(classic::kWindowFrame);
        // A one-pixel outline extends one pixel past the rectangle's width and height, hence the
        // -1.
        p.drawRect(r.adjusted(0, 0, -1, -1));
        r.adjust(1, 1, -1, -1);
    }
    for (int i = 0; i < bevel_; ++i) {
        p.setPen(classic::kButtonHighlight);
        p.drawLine(r.left(), r.top(), r.right(), r.top());
        p.drawLine(r.left(), r.top(), r.left(), r.bottom());
        p.setPen(classic::kButtonShadow);
        p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
        r.adjust(1, 1, -1, -1);
    }
    // The border width shows the face colour of the form around the fill.
    if (borderWidth_) {
        p.fillRect(r, classic::kButtonFace);
        r.adjust(borderWidth_, borderWidth_, -borderWidth_, -borderWidth_);
    }
    p.fillRect(r, color_);
}

void TPanel::mousePressEvent(QMouseEvent* e) { emit pressed(e); }
void TPanel::mouseMoveEvent(QMouseEvent* e) { emit moved(e); }
void TPanel::mouseReleaseEvent(QMouseEvent* e) { emit released(e); }

TUpDown::TUpDown(QWidget* parent) : QWidget(parent) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    btnUp = new QToolButton(this);
    btnUp->setArrowType(Qt::UpArrow);
    btnDown = new QToolButton(this);
    btnDown->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {btnUp, btnDown}) {
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // Clicking an arrow must not take the focus from an edit beside it, which would make a
        // TExitEdit emit exited.
        b->setFocusPolicy(Qt::NoFocus);
        l->addWidget(b);
    }
    connect(btnUp, &QToolButton::clicked, this, [this] { emit stepped(1); });
    connect(btnDown, &QToolButton::clicked, this, [this] { emit stepped(-1); });
}

void TExitEdit::focusOutEvent(QFocusEvent* e) {
    // The base class finishes its own focus handling before listeners act on the text.
    QLineEdit::focusOutEvent(e);
    emit exited();
}

void TExitEdit::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) {
        emit arrow(e->key() == Qt::Key_Up ? 1 : -1);
        // Up and Down stop here and never reach the line edit.
        return;
    }
    QLineEdit::keyPressEvent(e);
}
