// The texts the main window shows of the model: a disk's entry, a
// partition's list row and its Partitions menu caption.
#pragma once

#include <string>

#include "core/kxtypes.h"
#include "engine/vmodel.h"

class VPartition;
class VL_GUI;

// "Disk 1 - 1019 MB": the disk's cylinders x heads x sectors in megabytes.
std::string DiskEntryText(int index, const VGeometry& geometry);
// "Drive &1"; no accelerator from the tenth disk on.
std::string DriveMenuCaption(int index);
// Seven columns separated by '|': volume, type, size, used, free, status,
// primary or logical.
std::string GetPartitionListText(VPartition* p, VL_GUI& gui);
std::string PartitionMenuCaption(VPartition* p, int index, VL_GUI& gui);
