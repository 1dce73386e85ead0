/*
 * Builds the table of cluster sizes, one row for each doubling from 512 bytes to 64 K. The first
 * pass settles which sizes are offered and notes why others are not; the second adds the
 * statistics and writes the size range into notes still empty. The passes must keep this order, as
 * an empty note is what marks an offered row.
 */
#include "uilogic/clusterrows.h"

#include <cmath>

#include "uilogic/vl_gui.h"
#include "uitext/strings.h"
#include "vmodel/commands.h"

namespace {

constexpr int kRangeMB = 105, kWastedMB = 106, kNotAllowed = 109, kNotEnabled = 111, kTooMuchWaste = 113,
              kNoData = 538;

constexpr const char* kItems[CLUSTER_ROWS] = {"512", "1 K", "2 K", "4 K", "8 K", "16 K", "32 K", "64 K (NT)"};

}  // namespace

std::string CurrentClusterText(u32 bytes) {
    return bytes <= 512 ? std::to_string(bytes) : std::to_string(bytes / 1024) + " K";
}

std::array<ClusterRow, CLUSTER_ROWS> ClusterRows(const CI_RESIZE& c, bool allow64K, int barWidth, const VL_GUI& gui) {
    std::array<ClusterRow, CLUSTER_ROWS> rows;
    const u32 allowed = c.GetAllowedClusterSizes();
    bool metOffered = false;
    for (int i = 0; i < CLUSTER_ROWS; ++i) {
        ClusterRow& r = rows[i];
        r.bytes = 512u << i;
        // Bit i stands for 512 << i bytes, so bit 3 is 4 K; the last row also needs allow64K.
        r.offered = (allowed & (1u << i)) && (i < 7 || allow64K);
        r.itemText = kItems[i];
        if (r.offered)
            metOffered = true;
        else
            r.notes = GetString(metOffered ? kTooMuchWaste : kNotAllowed);
    }
    for (ClusterRow& r : rows) {
        u32 used = 0, wasted = 0, smallest = 0, largest = 0;
        c.GetClusterStats(r.bytes, &used, &wasted, &smallest, &largest);
        if (used != 0) {
            // Rounds to the nearest percent: 126 wasted of 1000 used gives 12.6, so 13 wasted and
            // 87 data.
            const int waste = static_cast<int>(std::trunc(wasted * 100.0 / used + 0.5));
            const int data = 100 - waste;
            // Shares of 10 percent or less get no text.
            if (data > 10) r.usedText = std::to_string(data) + "%";
            if (waste > 10) r.wasteText = std::to_string(waste) + "%";
            r.wasteWidth = static_cast<int>(VL_GUI::PercentOf(static_cast<u32>(waste), static_cast<u32>(barWidth)));
        } else {
            r.wasteText = GetString(kNoData);
            r.wasteWidth = barWidth;
            r.noData = true;
        }
        r.wastedMB = gui.GetSizeString(SectorsToMB(wasted), true) + GetString(kWastedMB);
        if (r.notes.empty())
            r.notes = gui.GetSizeString(SectorsToMB(smallest), true) + " - " +
                      gui.GetSizeString(SectorsToMB(largest), true) + GetString(kRangeMB);
    }
    // Comes last to replace whatever reason the first pass gave.
    if (!allow64K) rows[7].notes = GetString(kNotEnabled);
    return rows;
}
