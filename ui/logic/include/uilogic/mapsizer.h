// The widths of a disk map's blocks: proportional to the partition sizes,
// every lettered block at least 13 pixels wide, the pixels that costs taken
// from the largest partition so that the row keeps its width.
#pragma once

#include <vector>

#include "core/kxtypes.h"

class VDrive;
class VPartition;

struct MapEntry {
    u32 size = 0;
    u32 start = 0;
    int category = 0;  // 8 = extended
    bool logical = false;
    bool lettered = false;
};

struct MapSpacing {
    int perPartition;     // block border plus spacer
    int noExtendedExtra;  // added to the width when the disk has no extended partition
    int spacer;           // between blocks
    int extendedBorder;   // border width of the extended block
    int extendedAdd;      // added to the extended block's width
    int slack;            // how much wider than the host a row may come out
};

// Rows of model partitions (main window, copy dialog) and of layout lists
// (the wizards).
inline constexpr MapSpacing kModelRow{12, 4, 6, 6, 4, 6};
inline constexpr MapSpacing kLayoutRow{9, 1, 3, 3, 1, 3};

class MapSizer {
public:
    MapSizer(const MapSpacing& spacing, const std::vector<MapEntry>& entries, u32 knownEnd, int hostWidth);
    // The block width of one entry; entries are asked in row order, each once.
    int SizePanel(const MapEntry& e);
    const MapSpacing& Spacing() const { return spacing_; }

private:
    int Scaled(const MapEntry& e) const;

    MapSpacing spacing_;
    int largestCategory_ = 0;
    u32 largestStart_ = 0;
    bool largestIsLogical_ = false;
    int logicalCount_ = 0;
    double pixelsPerMB_ = 0;
    int extra_ = 0;
    int logicalExtra_ = 0;
    int logicalSum_ = 0;
};

// The leading spacer that centres a row wider than its host (0 otherwise).
int LeadingSpacerWidth(const MapSpacing& spacing, int hostWidth, int rowWidth);

// A model partition as the sizer reads it.
MapEntry MapEntryOf(VPartition* p);
std::vector<MapEntry> MapEntriesOf(const VDrive& drive);
