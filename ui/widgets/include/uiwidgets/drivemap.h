// Builds the row of blocks of a planner's layout list into a host widget:
// the wizards show a disk before and after a planned change with it. The
// builder itself is never shown; the caller owns and frees the list.
#pragma once

#include <QWidget>

class VLayoutItem;

class TDriveMap : public QWidget {
    Q_OBJECT
public:
    explicit TDriveMap(QWidget* owner);

    void Build();

    VLayoutItem* LayoutList = nullptr;
    int DriveIndex = 0;
    QWidget* Host;
};
