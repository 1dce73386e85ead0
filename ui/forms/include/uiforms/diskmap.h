// A disk's map as the main window and the copy dialog draw it: one block per
// partition, sized by the model's row sizer and centred in its host, the
// blocks of logical partitions inside the extended partition's block, 6
// pixels between blocks. A block's tag is its partition's index.
#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "core/kxtypes.h"
#include "uiwidgets/partpanel.h"

class VDrive;
class VPartition;

// What a new block gets from its owner: its kind, whether it contains the
// logical ones, its caption and handlers.
using DressBlock = std::function<void(TPartPanel& block, VPartition* p, s16 index)>;

// Removes every block and spacer from the host.
void ClearDiskMap(QWidget* host);
// Empties the host, then builds the drive's blocks into it, each named
// namePrefix and its index.
void BuildDiskMap(QWidget* host, VDrive& drive, const QString& namePrefix, const DressBlock& dress);
// The host's blocks in partition order.
std::vector<TPartPanel*> MapBlocks(const QWidget* host);
