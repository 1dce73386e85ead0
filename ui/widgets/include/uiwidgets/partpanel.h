// One block of a disk map, coloured by the file-system kind of its
// partition, sunk while selected, carrying the partition's legal
// operations; and the framed colour swatch of chart legends.
#pragma once

#include <QWidget>

#include "uilogic/partcaps.h"

class TPartPanel : public QWidget {
    Q_OBJECT
public:
    explicit TPartPanel(QWidget* parent = nullptr);

    TFSType FSType() const { return fsType_; }
    void SetFSType(TFSType t);
    bool IsSelected() const { return selected_; }
    void SetIsSelected(bool on);
    bool Flag(PartFlag f) const { return flags_[f]; }
    void SetFlag(PartFlag f, bool on) { flags_[f] = on; }
    const PartFlags& Flags() const { return flags_; }
    void SetFlags(const PartFlags& f) { flags_ = f; }
    bool IsContainer = false;
    QString Caption() const { return caption_; }
    void SetCaption(const QString& c);
    int BorderWidth() const { return borderWidth_; }
    void SetBorderWidth(int w);
    int Tag = 0;

    QColor BlockColor() const;
    QColor FontColor() const;
    // The blocks of a container sit side by side inside its border.
    void LayoutChildren();
    int paintCount() const { return paints_; }

signals:
    void OnSelect(TPartPanel* sender);
    void clicked(TPartPanel* sender);
    void mousePressed(TPartPanel* sender, Qt::MouseButton button);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent*) override;

private:
    TFSType fsType_ = fsFree;
    bool selected_ = false;
    PartFlags flags_{};
    QString caption_;
    int borderWidth_ = 0;
    int paints_ = 0;
    bool pressed_ = false;
};

class TLegendPanel : public QWidget {
    Q_OBJECT
public:
    explicit TLegendPanel(QWidget* parent = nullptr) : QWidget(parent) {}
    QColor Color = QColor(192, 192, 192);

protected:
    void paintEvent(QPaintEvent*) override;
};
