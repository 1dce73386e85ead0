// The picture of the move and resize dialog in numbers: pixels of the bar
// against sectors of the move range, and where each drag may take the bar.
// Screen pixels and range pixels are the caller's; nothing here knows Qt.
#pragma once

#include <optional>

#include "core/kxtypes.h"

struct ResizeBarScale {
    int width = 0;   // W: the range panel's width
    int margin = 0;  // m: what the two drag areas and the bevel take
    u32 moveRange = 0;

    // A range too narrow for its margin, or no range at all, shows the
    // partition filling it.
    bool Degenerate() const { return moveRange == 0 || width - margin - 2 <= 0; }
    int SectorsToPixels(u32 sectors) const;
    u32 PixelsToSectors(int pixels) const;
};

// The margin of a bar whose drag areas are dragWidth wide inside a bevel.
constexpr int ResizeBarMargin(int dragWidth, int bevelWidth) { return (dragWidth + bevelWidth + 1) * 2; }

struct BarPlace {
    int left = 0;
    int width = 0;
};

struct DragLimits {
    int rangeWidth = 0;  // W
    int minWidth = 0;
    int maxWidth = 0;
    bool extended = false;
    int largestLeft = 0;    // extended only
    int smallestRight = 0;  // extended only
};

// The left edge dragged by d pixels from where it was at the press; now is
// the bar as it stands (kept when an extended bar would get too narrow).
BarPlace DragLeftEdge(const DragLimits& l, BarPlace down, BarPlace now, int d);
// The new width when the right edge is dragged by d pixels.
int DragRightEdge(const DragLimits& l, int left, int downWidth, int d);
// The new left of the whole bar moved by d pixels, its width kept.
int DragWholeBar(int rangeWidth, int downLeft, int width, int d);

// Whether the pointer at screen x may still act on the bar: within the
// largest size measured from either edge when the partition cannot fill
// the range, else within the range.
bool InDragRange(int x, int barLeft, int barRight, int rangeLeft, int rangeRight, bool largestBelowRange,
                 int maxWidth);

struct LayoutInput {
    u32 size = 0, smallest = 0, largest = 0;
    u32 freeBefore = 0;  // sectors
    bool freeBeforeShowsZero = false, freeAfterShowsZero = false;
    int minWidth = 0;
};
// Where the bar stands for the command's values.
BarPlace LayoutBarPlace(const ResizeBarScale& s, const LayoutInput& in);

// The shading's darker partner of a partition colour (red in the low
// byte); none for a colour without one.
std::optional<u32> DarkerPartner(u32 color);
