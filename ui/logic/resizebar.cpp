/*
 * Does the geometry of a bar that is resized or moved with the mouse, converting between sectors
 * and pixels and holding drags within limits. The drag functions take the bar as it was when the
 * button went down and the total distance d since then, so rounding does not build up from one
 * mouse move to the next.
 */
#include "uilogic/resizebar.h"

#include <algorithm>

// Zero sectors land on the margin and moveRange on width - 2. With width 312, margin 10 and a
// range of 3000, 1500 sectors give pixel 160.
int ResizeBarScale::SectorsToPixels(u32 sectors) const {
    if (Degenerate()) return std::max(0, width - 2);
    return static_cast<int>(static_cast<double>(width - margin - 2) * sectors / moveRange) + margin;
}

// The inverse: pixel 160 in the same bar gives 1500 again. Positions outside the bar are held to 0
// and moveRange before the cast, since a negative or too large double has no defined u32 value.
u32 ResizeBarScale::PixelsToSectors(int pixels) const {
    if (Degenerate()) return moveRange;
    const double s = static_cast<double>(moveRange) * (pixels - margin) / (width - margin - 2);
    if (s <= 0) return 0;
    return s >= moveRange ? moveRange : static_cast<u32>(s);
}

// The right edge stays put, so whatever the left edge moves comes off the width: a bar at 100 of
// width 50 dragged by -20 becomes 80 and 70. An extended partition dragged too narrow keeps its
// present place, because its limit is largestLeft, not minWidth.
BarPlace DragLeftEdge(const DragLimits& l, BarPlace down, BarPlace now, int d) {
    const int right = down.left + down.width;
    const int newLeft = down.left + d, newWidth = down.width - d;
    if (newLeft < 0 || newWidth < l.minWidth || newWidth > l.maxWidth) {
        if (newWidth < l.minWidth && !l.extended) return {right - l.minWidth, l.minWidth};
        if (newLeft < 0) return {0, right};
        if (newWidth > l.maxWidth) return {right - l.maxWidth, l.maxWidth};
        return now;
    }
    int left = newLeft;
    if (l.extended && left > l.largestLeft) left = l.largestLeft;
    return {left, down.width - (left - down.left)};
}

int DragRightEdge(const DragLimits& l, int left, int downWidth, int d) {
    const int w = downWidth + d;
    const bool fits = left + w < l.rangeWidth - 1;
    if (fits && w >= l.minWidth && w <= l.maxWidth) return l.extended ? std::max(w, l.smallestRight - left) : w;
    // For an extended partition smallestRight is a position, not a width, so left is subtracted to
    // get the narrowest bar that still reaches it.
    if (w < l.minWidth) return l.extended ? l.smallestRight - left : l.minWidth;
    if (!fits) return l.rangeWidth - left - 2;
    return l.maxWidth;
}

int DragWholeBar(int rangeWidth, int downLeft, int width, int d) {
    // The inner max keeps the upper bound from falling below 0, as std::clamp needs its bounds in
    // order.
    return std::clamp(downLeft + d, 0, std::max(0, rangeWidth - 2 - width));
}

bool InDragRange(int x, int barLeft, int barRight, int rangeLeft, int rangeRight, bool largestBelowRange,
                 int maxWidth) {
    // Beyond an edge the mouse still counts while a bar stretched from the opposite edge to x
    // would not exceed maxWidth.
    if (largestBelowRange)
        return (x <= barRight || x - barLeft <= maxWidth) && (x >= barLeft || barRight - x <= maxWidth);
    return x >= rangeLeft && x <= rangeRight;
}

// SectorsToPixels includes the margin, which belongs to the width but not to the left position, so
// it is taken off there. If both free fields show zero, the left edge wins and the bar starts at
// 0.
BarPlace LayoutBarPlace(const ResizeBarScale& s, const LayoutInput& in) {
    BarPlace b;
    if (in.size < in.largest || in.size < s.moveRange)
        b.width = in.size > in.smallest ? s.SectorsToPixels(in.size) : in.minWidth;
    else
        b.width = s.width - 2;
    if (in.freeBeforeShowsZero)
        b.left = 0;
    else if (!in.freeAfterShowsZero)
        b.left = s.SectorsToPixels(in.freeBefore) - s.margin;
    else
        b.left = s.width - b.width - 2;
    return b;
}

// Lowers each channel of a known colour, 0xFF to 0xC0 and 0x80 to 0x40; a colour not listed gives
// no partner.
std::optional<u32> DarkerPartner(u32 color) {
    switch (color) {
        case 0x00FF00: return 0x00C000;
        case 0x800080: return 0x400040;
        case 0x808000: return 0x404000;
        case 0xFF0000: return 0xC00000;
        case 0xFF00FF: return 0xC000C0;
        case 0xFFFF00: return 0xC0C000;
        default: return std::nullopt;
    }
}
