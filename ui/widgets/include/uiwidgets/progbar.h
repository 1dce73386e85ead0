// A value between a minimum and a maximum drawn as a bar, a pie, a needle
// or only as text, its whole percentage written over it inverted; and a
// pie of up to eight values with a rim.
#pragma once

#include <QWidget>
#include <array>

#include "uilogic/progvalue.h"

enum TProgBarKind { pbkText, pbkHorizontalBar, pbkVerticalBar, pbkPie, pbkNeedle };

class TProgBar : public QWidget {
    Q_OBJECT
public:
    explicit TProgBar(QWidget* parent = nullptr);

    int GetPercentDone() const { return value_.GetPercentDone(); }
    s32 Progress() const { return value_.Progress(); }
    s32 MinValue() const { return value_.MinValue(); }
    s32 MaxValue() const { return value_.MaxValue(); }
    void SetProgress(s32 v);
    void AddProgress(s32 delta);
    void SetMinValue(s32 v);
    void SetMaxValue(s32 v);
    void SetKind(TProgBarKind k);
    void SetShowText(bool on);
    void SetSingleBorder(bool on);
    void SetForeColor(const QColor& c);
    void SetBackColor(const QColor& c);
    TProgBarKind Kind() const { return kind_; }
    int paintCount() const { return paints_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void Repaint();

    ProgValue value_;
    TProgBarKind kind_ = pbkHorizontalBar;
    bool showText_ = true;
    bool single_ = true;
    QColor fore_ = Qt::black;
    QColor back_ = Qt::white;
    int paints_ = 0;
};

enum TPieColor { pieSilver, pieRed, pieFuchsia, pieLime, pieYellow, pieBlue, pieAqua, pieWhite };

class TPieChart : public QWidget {
    Q_OBJECT
public:
    explicit TPieChart(QWidget* parent = nullptr);
    void SetValue(int slice, u32 v);
    void SetColor(int slice, TPieColor c);
    const std::array<PieSlice, 8>& Slices() const { return slices_; }
    int RimDepth() const { return width() < 300 ? 11 : 22; }
    static QColor FaceColor(TPieColor c);
    static QColor SideColor(TPieColor c);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::array<u32, 8> values_{57, 6, 6, 6, 6, 6, 6, 7};
    std::array<TPieColor, 8> colors_{pieLime, pieFuchsia, pieAqua, pieYellow, pieSilver, pieRed, pieBlue, pieWhite};
    std::array<PieSlice, 8> slices_{};
};
