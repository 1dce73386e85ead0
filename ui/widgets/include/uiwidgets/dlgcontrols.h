// Small controls of the operation dialogs: a plain panel with a fill colour,
// a border and a bevel; the arrow pair of a number edit; an edit that says
// when it is left and hands its Up and Down keys to its arrows.
#pragma once

#include <QColor>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

class TPanel : public QWidget {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent = nullptr);
    void SetColor(const QColor& c);
    QColor Color() const { return color_; }
    void SetBorder(bool single, int bevelWidth, int borderWidth = 0);
    // What the border, the bevel and the border width take on each side.
    int Inset() const { return (single_ ? 1 : 0) + bevel_ + borderWidth_; }

signals:
    void pressed(QMouseEvent* e);
    void moved(QMouseEvent* e);
    void released(QMouseEvent* e);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QColor color_;
    bool single_ = false;
    int bevel_ = 0;
    int borderWidth_ = 0;
};

// The two arrows of a number edit; +1 is up, -1 down.
class TUpDown : public QWidget {
    Q_OBJECT
public:
    explicit TUpDown(QWidget* parent = nullptr);
    QToolButton* btnUp;
    QToolButton* btnDown;

signals:
    void stepped(int direction);
};

class TExitEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TExitEdit(QWidget* parent = nullptr) : QLineEdit(parent) {}

signals:
    void exited();
    void arrow(int direction);

protected:
    void focusOutEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
};
