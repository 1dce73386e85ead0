// The command base: the selected partition, and the run of a command
// through the bridge's progress.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "vmodel/commands.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vpartition.h"

VEngine* gVEngine = nullptr;
int gCurDisk = 0;
int gCurPartition = 0;

CIBASE::CIBASE(int k) : CIBASE(k, nullptr, true) {}

// A batch command works on the engine as a whole, so for it a null partition does not count as a
// missing selection.
CIBASE::CIBASE(int k, VPartition* p) : kind(k), partition(p) { noSelection = p || k == CI_KIND_BATCH ? 0 : 1; }

// With fromSelection set, p is ignored and the globally selected partition is used.
CIBASE::CIBASE(int k, VPartition* p, bool fromSelection) : kind(k) {
    partition = fromSelection ? SelectCurrentPartition() : p;
    noSelection = partition ? 0 : 1;
}

CIBASE::~CIBASE() = default;

VPartition* CIBASE::SelectCurrentPartition() { return FindPartition(gCurDisk, gCurPartition); }

VPartition* CIBASE::FindPartition(int disk, int index) {
    // Negative numbers are refused before the cast, which would turn a disk of -1 into 4294967295.
    if (!gVEngine || disk < 0 || index < 0) return nullptr;
    VDrive* d = gVEngine->GetDrive(static_cast<u32>(disk));
    return d ? d->GetPartition(static_cast<s16>(index)) : nullptr;
}

// Without a bridge the command runs at once and its own result is returned. With one, the command
// is handed over and KX_OK says no more than that.
KXRESULT CIBASE::ThroughProgress() {
    if (!ui) return Execute();
    ui->InitProgress(this);
    return KX_OK;
}

void CIBASE::SelectOwnPartition() {
    if (partition) gCurPartition = partition->Index();
}

// Rounds by printing and reading back, the same way as SectorsToMB, so that equal texts give equal
// doubles and == can be used on them.
double RoundMB(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1lf", value);
    return std::strtod(text, nullptr);
}

// Typed sizes reach here unbounded: past what 32 bits of sectors hold (or no
// finite number at all) the count stops at the largest, which the limits cut
// down, instead of counting on and wrapping.
static bool PastAnyDisk(double shown) { return !(shown <= SectorsToMB(0xFFFFFFFFu)); }

// Finds the smallest sector count displayed as mb. For 1.0 the estimate is floor(0.95 * 2048) =
// 1945, which prints as 0.9, so the first loop moves on to 1946, printed as 1.0.
u32 LeastSectorsShownAs(double mb) {
    const double shown = RoundMB(mb);
    if (shown <= 0) return 0;
    if (PastAnyDisk(shown)) return 0xFFFFFFFFu;
    // Half a tenth below is the edge; printing decides the sectors next to it.
    auto sectors = static_cast<u32>(std::max(0.0, std::floor((shown - 0.05) * 2048)));
    while (SectorsToMB(sectors) < shown) ++sectors;
    while (sectors > 0 && SectorsToMB(sectors - 1) == shown) --sectors;
    return sectors;
}

// Finds the largest count with the same display: for 1.0 the estimate is floor(1.05 * 2048) =
// 2150, and 2151 would already print as 1.1.
u32 MostSectorsShownAs(double mb) {
    const double shown = RoundMB(mb);
    if (shown <= 0) return 0;
    if (PastAnyDisk(shown)) return 0xFFFFFFFFu;
    auto sectors = static_cast<u32>(std::min(4294967295.0, std::floor((shown + 0.05) * 2048)));
    while (sectors > 0 && SectorsToMB(sectors) > shown) --sectors;
    while (sectors < 0xFFFFFFFFu && SectorsToMB(sectors + 1) == shown) ++sectors;
    return sectors;
}

double SectorsToMB(u32 sectors) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", sectors / 2048.0);
    return std::strtod(text, nullptr);
}

void ComputePercentages(u32 a, u32 b, u32 c, int* pa, int* pb, int* pc) {
    // An amount displayed as 0.0 MB counts as nothing, so it gets 0 percent.
    const u32 amounts[3] = {SectorsToMB(a) == 0 ? 0 : a, SectorsToMB(b) == 0 ? 0 : b, SectorsToMB(c) == 0 ? 0 : c};
    const double sum = static_cast<double>(amounts[0]) + amounts[1] + amounts[2];
    int out[3] = {0, 0, 0};
    if (sum > 0) {
        for (int i = 0; i < 3; ++i) {
            char text[32];
            std::snprintf(text, sizeof text, "%.0f", amounts[i] * 100.0 / sum);
            out[i] = std::atoi(text);
        }
        // Rounded shares may miss 100, and the largest takes the difference; on a tie between the
        // first two the second does. Three equal amounts give 33 each, so the result is 33, 34,
        // 33.
        int diff = 100 - (out[0] + out[1] + out[2]);
        if (diff != 0) {
            int largest = out[1] >= out[0] ? 1 : 0;
            if (out[2] > out[largest]) largest = 2;
            out[largest] += diff;
        }
    }
    *pa = out[0];
    *pb = out[1];
    *pc = out[2];
}

// Steps by unit until the displayed size changes or the bound is reached. From 2048 sectors (1.0)
// upward with unit 63 it passes 2111, still 1.0, and stops at 2174, shown as 1.1. The bound must
// lie in the direction of the step, because the distances are unsigned.
u32 StepToNextMB(u32 size, u32 bound, u32 unit, bool up) {
    // A zero unit would leave size unchanged and the loop would not end.
    if (!unit) unit = 1;
    const double now = SectorsToMB(size);
    do {
        if (up) size = bound - size <= unit ? bound : size + unit;
        else size = size - bound <= unit ? bound : size - unit;
    } while (size != bound && SectorsToMB(size) == now);
    return size;
}
