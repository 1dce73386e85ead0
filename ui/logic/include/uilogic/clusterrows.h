// The rows of the cluster-size comparison: for each FAT cluster size from
// 512 bytes to 64 KB whether it may be chosen, how much of the used space
// would be data and how much waste, and the partition sizes it allows.
#pragma once

#include <array>
#include <string>

#include "core/kxtypes.h"

class CI_RESIZE;
class VL_GUI;

inline constexpr int CLUSTER_ROWS = 8;

struct ClusterRow {
    u32 bytes = 0;
    bool offered = false;  // the size is in the choice list
    std::string itemText;  // its text there
    std::string notes;
    std::string usedText, wasteText;  // the bar's two parts
    int wasteWidth = 0;
    bool noData = false;  // the bar is white across
    std::string wastedMB;
};

// barWidth: the pixels inside the bar's bevel.
std::array<ClusterRow, CLUSTER_ROWS> ClusterRows(const CI_RESIZE& c, bool allow64K, int barWidth, const VL_GUI& gui);
// The size text of the current cluster size.
std::string CurrentClusterText(u32 bytes);
