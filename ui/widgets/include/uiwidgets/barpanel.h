// A bar of two coloured parts with their texts, as the cluster charts draw
// it: a grey panel with a border and a bevel, the second part aligned to
// its right edge, the first filling what is left.
#pragma once

#include <QLabel>
#include <QWidget>

// One flat part of a bar, its text centred.
class TBarPart : public QLabel {
    Q_OBJECT
public:
    explicit TBarPart(QWidget* parent = nullptr);
    void SetColor(const QColor& c);
    QColor Color() const { return color_; }

private:
    QColor color_;
};

class TBarPanel : public QWidget {
    Q_OBJECT
public:
    // bevel 0 and no border: a plain area holding the two parts.
    TBarPanel(QWidget* parent, int bevel, bool border);
    // The pixels the parts share.
    int UsableWidth() const;
    void SetRightWidth(int w);
    int RightWidth() const { return rightWidth_; }
    TBarPart* fill;
    TBarPart* right;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void Place();
    int bevel_;
    bool border_;
    int rightWidth_ = 0;
};
