/*
 * Holds the arithmetic of a progress bar and of a pie chart. ProgValue keeps min_ <= max_ with
 * progress_ between them: each setter clamps against the other fields, and its result tells the
 * caller whether to act on the change.
 */
#include "uilogic/progvalue.h"

#include <algorithm>
#include <cmath>

int ProgValue::GetPercentDone() const {
    // Widening to double first keeps the difference from overflowing when the limits lie far
    // apart.
    const double span = static_cast<double>(max_) - min_;
    if (span == 0) return 0;
    return static_cast<int>(std::floor((static_cast<double>(progress_) - min_) * 100.0 / span));
}

bool ProgValue::SetMinValue(s32 v) {
    if (v == min_) return false;
    min_ = std::min(v, max_);
    progress_ = std::max(progress_, min_);
    return true;
}

bool ProgValue::SetMaxValue(s32 v) {
    if (v == 0) return false;
    max_ = std::max(v, min_);
    progress_ = std::min(progress_, max_);
    return true;
}

// The new value is stored even when the result is false: in a range of 0 to 1000, going from 10 to
// 15 stays at 1 percent but still moves progress_.
bool ProgValue::SetProgress(s32 v) {
    v = std::clamp(v, min_, max_);
    if (v == progress_) return false;
    const int before = GetPercentDone();
    progress_ = v;
    return GetPercentDone() != before;
}

// Cuts every share down to a whole number and gives what is missing to the largest slice. Values
// 50, 40 and 20 make 45, 36 and 18 percent, 99 in all, so the first becomes 46. Degrees are then
// taken from these percents: 165, 129 and 64 make 358, and the first becomes 167.
std::array<PieSlice, 8> ComputePieSlices(const std::array<u32, 8>& values) {
    std::array<PieSlice, 8> s{};
    u32 total = 0;
    std::size_t largest = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        s[i].value = values[i];
        total += values[i];
        if (values[i] > values[largest]) largest = i;
    }
    if (total == 0) return s;
    int percents = 0;
    for (PieSlice& x : s) {
        x.percent = static_cast<s32>(std::trunc(static_cast<double>(x.value) / total * 100.0));
        percents += x.percent;
    }
    if (percents != 100) s[largest].percent += 100 - percents;
    int degrees = 0;
    for (PieSlice& x : s) {
        x.degrees = x.percent > 0 ? static_cast<s32>(std::trunc(x.percent * 3.6)) : 0;
        degrees += x.degrees;
    }
    if (degrees != 360) s[largest].degrees += 360 - degrees;
    return s;
}
