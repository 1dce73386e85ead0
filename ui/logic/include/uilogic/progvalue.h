// The numbers behind the progress bar and the pie chart, apart from their
// painting.
#pragma once

#include <array>

#include "core/kxtypes.h"

// A value kept within its range; the whole percentage decides repaints.
class ProgValue {
public:
    s32 MinValue() const { return min_; }
    s32 MaxValue() const { return max_; }
    s32 Progress() const { return progress_; }
    int GetPercentDone() const;
    // Each answers whether the control must repaint.
    bool SetMinValue(s32 v);
    bool SetMaxValue(s32 v);
    bool SetProgress(s32 v);

private:
    s32 min_ = 0;
    s32 max_ = 100;
    s32 progress_ = 0;
};

struct PieSlice {
    u32 value = 0;
    s32 percent = 0;
    s32 degrees = 0;
};

// Percents and degrees of eight values, the largest slice taking what the
// rounding left over. All zero when the values sum to 0.
std::array<PieSlice, 8> ComputePieSlices(const std::array<u32, 8>& values);
