/*
 * Draws tiled, placed and masked pictures and builds buttons from them. A wizard button and its
 * text label are linked, so that hovering over either shows the button's hot picture; the graphic
 * button instead follows a state number changed by focus and mouse. Setters store a picture and
 * ask for a repaint, and the paint events do the drawing.
 */
#include "uiwidgets/images.h"

#include <QApplication>
#include <QBitmap>
#include <QMouseEvent>
#include <QPainter>

TTileImage::TTileImage(QWidget* parent) : QWidget(parent) { resize(105, 105); }

void TTileImage::SetBitmap(const QPixmap& p) {
    bitmap_ = p;
    update();
}

void TTileImage::paintEvent(QPaintEvent*) {
    if (bitmap_.isNull() || bitmap_.width() <= 0 || bitmap_.height() <= 0) return;
    QPainter(this).drawTiledPixmap(rect(), bitmap_);
}

TPictureControl::TPictureControl(QWidget* parent) : QWidget(parent) { resize(105, 105); }

// Stretch wins over Center. Centred in a 105 by 105 control, a 45 by 25 picture starts at (30,
// 40); a larger one gets a negative start and is cut on both sides.
QRect TPictureControl::PictureRect(const QPixmap& p) const {
    if (Stretch) return rect();
    if (Center) return QRect((width() - p.width()) / 2, (height() - p.height()) / 2, p.width(), p.height());
    return QRect(0, 0, p.width(), p.height());
}

void TPictureControl::Show(const QPixmap& p) {
    shown_ = p;
    // An empty picture leaves the size alone, so the control doesn't collapse to nothing.
    if (AutoSize && p.width() > 0 && p.height() > 0) resize(p.size());
    update();
}

void TPictureControl::paintEvent(QPaintEvent*) {
    if (!shown_.isNull()) QPainter(this).drawPixmap(PictureRect(shown_), shown_);
}

void TPictureControl::mouseReleaseEvent(QMouseEvent* e) {
    // Releasing outside the control cancels the click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked();
}

TWizardButton::TWizardButton(QWidget* parent) : TPictureControl(parent) {
    AutoSize = true;
    setCursor(Qt::PointingHandCursor);
}

void TWizardButton::SetNoFocusBitmap(const QPixmap& p) {
    noFocus_ = p;
    Show(p);
}

void TWizardButton::SetHot(bool hot) {
    // Enter events from the button and its label may both ask for the same state; only a change
    // swaps the picture.
    if (hot == hot_) return;
    hot_ = hot;
    Show(hot ? focus_ : noFocus_);
}

void TWizardButton::enterEvent(QEnterEvent*) { SetHot(true); }

void TWizardButton::leaveEvent(QEvent*) {
    // Moving onto the linked label keeps the button hot, which avoids a flicker between the two;
    // the label's own leave event then cools it.
    if (QApplication::widgetAt(QCursor::pos()) != LinkedControl) SetHot(false);
}

TWizardTextButton::TWizardTextButton(QWidget* parent) : TPictureControl(parent) { setCursor(Qt::PointingHandCursor); }

void TWizardTextButton::SetPicture(const QPixmap& p) {
    // The resource name must be set first, or the picture is ignored.
    if (!ResourceName.isEmpty()) Show(p);
}

void TWizardTextButton::Loaded() {
    if (OnLoadRes && !ResourceName.isEmpty()) OnLoadRes(this);
}

void TWizardTextButton::enterEvent(QEnterEvent*) {
    if (auto* b = qobject_cast<TWizardButton*>(LinkedControl)) b->SetHot(true);
}

void TWizardTextButton::leaveEvent(QEvent*) {
    auto* b = qobject_cast<TWizardButton*>(LinkedControl);
    // The reverse check: going back to the button leaves it hot.
    if (b && QApplication::widgetAt(QCursor::pos()) != b) b->SetHot(false);
}

void TTransparentImage::SetPicture(const QPixmap& p) {
    picture_ = p;
    update();
}

void TTransparentImage::SetTransparentColor(const QColor& c) {
    transparent_ = c;
    update();
}

void TTransparentImage::Draw(QPainter& p, int x, int y) const {
    if (picture_.isNull()) return;
    QPixmap masked = picture_;
    // Pixels of exactly the transparent colour are masked out. The mask goes on a copy, so the
    // stored picture stays whole for a later change of colour.
    masked.setMask(picture_.createMaskFromColor(transparent_, Qt::MaskInColor));
    p.drawPixmap(x, y, masked);
}

void TTransparentImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Draw(p, 0, 0);
}

TGraphicBtn::TGraphicBtn(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

// Takes its size from the first picture present, in the order inactive, active, focus.
void TGraphicBtn::Fit() {
    const QPixmap& p = !inactive_.isNull() ? inactive_ : !active_.isNull() ? active_ : focus_;
    if (!p.isNull()) resize(p.size());
    update();
}

void TGraphicBtn::SetState(int s) {
    if (s == state_) return;
    state_ = s;
    // Transparent: what lies behind must be painted again.
    if (parentWidget()) parentWidget()->update(geometry());
    update();
}

void TGraphicBtn::paintEvent(QPaintEvent*) {
    // State 1 is active, 2 is focus, and anything else is inactive.
    const QPixmap& g = state_ == 1 ? active_ : state_ == 2 ? focus_ : inactive_;
    if (g.isNull()) return;
    QPixmap masked = g;
    masked.setMask(g.createMaskFromColor(Qt::white, Qt::MaskInColor));
    QPainter(this).drawPixmap(0, 0, masked);
}

void TGraphicBtn::focusInEvent(QFocusEvent*) { SetState(2); }
void TGraphicBtn::focusOutEvent(QFocusEvent*) { SetState(0); }

void TGraphicBtn::mouseMoveEvent(QMouseEvent*) {
    // Focus outranks hovering: a move raises state 0 to 1 but never replaces 2.
    if (state_ != 1 && state_ != 2) SetState(1);
}

void TGraphicBtn::mousePressEvent(QMouseEvent*) {
    // The focus event that follows sets state 2.
    if (!hasFocus()) setFocus(Qt::MouseFocusReason);
}
