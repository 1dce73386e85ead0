// Picture controls: a tiled background, the picture buttons of the wizard
// and exit strip with their linked captions, a picture with one transparent
// colour, and a three-state picture button.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <functional>

class TTileImage : public QWidget {
    Q_OBJECT
public:
    explicit TTileImage(QWidget* parent = nullptr);
    void SetBitmap(const QPixmap& p);
    const QPixmap& Bitmap() const { return bitmap_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPixmap bitmap_;
};

// Shared by the picture button and its caption: where the picture goes.
class TPictureControl : public QWidget {
    Q_OBJECT
public:
    explicit TPictureControl(QWidget* parent);
    bool AutoSize = false;
    bool Center = false;
    bool Stretch = false;
    QWidget* LinkedControl = nullptr;
    QRect PictureRect(const QPixmap& p) const;

signals:
    void clicked();

protected:
    void Show(const QPixmap& p);
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    QPixmap shown_;
};

class TWizardButton : public TPictureControl {
    Q_OBJECT
public:
    explicit TWizardButton(QWidget* parent = nullptr);
    void SetHot(bool hot);
    bool Hot() const { return hot_; }
    void SetFocusBitmap(const QPixmap& p) { focus_ = p; }
    void SetNoFocusBitmap(const QPixmap& p);

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QPixmap focus_, noFocus_;
    bool hot_ = false;
};

class TWizardTextButton : public TPictureControl {
    Q_OBJECT
public:
    explicit TWizardTextButton(QWidget* parent = nullptr);
    // Takes effect only while a resource name is set.
    void SetPicture(const QPixmap& p);
    QString ResourceName;
    // The form loads the named picture through this once the control is made.
    std::function<void(TWizardTextButton*)> OnLoadRes;
    void Loaded();
    const QPixmap& Picture() const { return shown_; }

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
};

class TTransparentImage : public QWidget {
    Q_OBJECT
public:
    explicit TTransparentImage(QWidget* parent = nullptr) : QWidget(parent) {}
    void SetPicture(const QPixmap& p);
    void SetTransparentColor(const QColor& c);
    void Draw(QPainter& p, int x, int y) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPixmap picture_;
    QColor transparent_ = Qt::black;
};

class TGraphicBtn : public QWidget {
    Q_OBJECT
public:
    explicit TGraphicBtn(QWidget* parent = nullptr);
    void SetActiveGlyph(const QPixmap* p) { if (p) active_ = *p, Fit(); }
    void SetInactiveGlyph(const QPixmap* p) { if (p) inactive_ = *p, Fit(); }
    void SetFocusGlyph(const QPixmap* p) { if (p) focus_ = *p, Fit(); }
    int State() const { return state_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    void Fit();
    void SetState(int s);
    QPixmap active_, inactive_, focus_;
    int state_ = 0;
};
