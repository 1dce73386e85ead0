// Move and resize, cluster-size change, and the root-directory resize.
#include <algorithm>
#include <cmath>

#include "vmodel/commands.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vlimits.h"
#include "vmodel/vpartition.h"

// A null result from GetLimits is turned into noSelection, and the other fields then keep their
// zero defaults. The setters and getters use limits without testing it, so a caller has to check
// NoSelection first.
CI_RESIZE::CI_RESIZE(int k, VPartition* p, bool fromSelection) : CIBASE(k, p, fromSelection) {
    if (noSelection) return;
    limits = partition->GetLimits(k == CI_KIND_CLUSTER_ANALYSIS ? 1 : 0, VLIM_CHANGE);
    if (!limits) {
        noSelection = 1;
        return;
    }
    category = partition->GetFSCategory();
    if (auto* fat = dynamic_cast<VFatLimits*>(limits)) initialClusterBytes = clusterBytes = fat->clusterBytes;
    Refresh();
    // The starting values are taken after Refresh because sizeSectors and the MB fields are filled
    // only there. Apply later compares against them to tell whether anything changed.
    initialSectors = sizeSectors;
    initialMB = sizeMB;
    initialFreeBeforeMB = freeBeforeMB;
}

// The command owns the limits object from GetLimits; deleting null after a failed construction
// does nothing.
CI_RESIZE::~CI_RESIZE() { delete limits; }

// Reloads the cached fields from limits after an edit, since changing one value can shift others.
// What the dialog shows is therefore what limits holds, not what was asked for.
void CI_RESIZE::Refresh() {
    sizeSectors = limits->size;
    minSectors = limits->minimumSize;
    maxSectors = limits->maximumSize;
    freeBefore = limits->GetFreeBefore();
    freeAfter = limits->GetFreeAfter();
    sizeMB = SectorsToMB(sizeSectors);
    minMB = SectorsToMB(minSectors);
    maxMB = SectorsToMB(maxSectors);
    freeBeforeMB = SectorsToMB(freeBefore);
    freeAfterMB = SectorsToMB(freeAfter);
    messageId = limits->messageId;
    if (auto* fat = dynamic_cast<VFatLimits*>(limits)) clusterBytes = fat->clusterBytes;
}

void CI_RESIZE::GetSizes(u32* now, u32* minimum, u32* maximum) const {
    *now = sizeSectors;
    *minimum = minSectors;
    *maximum = maxSectors;
}

u32 CI_RESIZE::GetMoveRange() const { return limits->highestEnd - limits->lowestStart; }

u32 CI_RESIZE::GetAllowedClusterSizes() const {
    auto* fat = dynamic_cast<VFatLimits*>(limits);
    return fat ? fat->GetAllowedClusterSizes() : 0;
}

u8 CI_RESIZE::GetFSType() const { return limits->fsCode; }

void CI_RESIZE::SetSizeSectors(u32 sectors) {
    if (sectors != limits->size) limits->SetSize(sectors, 1);
    Refresh();
}

// Many sector counts show as the same MB value, so the comparison is made on the rounded figure:
// retyping the displayed size leaves the exact sector count alone.
void CI_RESIZE::SetSizeMB(double mb) {
    double rounded = RoundMB(mb);
    if (rounded != sizeMB) limits->SetSize(LeastSectorsShownAs(rounded), 1);
    Refresh();
}

void CI_RESIZE::SetFreeAfterMB(double mb) {
    double rounded = RoundMB(mb);
    if (rounded != freeAfterMB) limits->SetFreeAfter(MostSectorsShownAs(rounded), 1);
    Refresh();
}

void CI_RESIZE::SetFreeBeforeMB(double mb) {
    double rounded = RoundMB(mb);
    if (rounded != freeBeforeMB) {
        u32 sectors = MostSectorsShownAs(rounded);
        // Caps the request at the distance the start can move. With lowestStart 400 and
        // highestStart 1000 the cap is 600; if lowestStart is the larger, the inner min makes it 0
        // instead of letting the unsigned subtraction wrap.
        sectors = std::min(sectors, limits->highestStart - std::min(limits->highestStart, limits->lowestStart));
        limits->SetFreeBefore(sectors, 0);
    }
    Refresh();
}

void CI_RESIZE::MoveFreeBeforeMB(double mb) {
    double rounded = RoundMB(mb);
    if (rounded != freeBeforeMB)
        limits->SetFreeBefore(MostSectorsShownAs(rounded), 1);
    Refresh();
}

void CI_RESIZE::SetClusterSize(u32 bytes) {
    auto* fat = dynamic_cast<VFatLimits*>(limits);
    if (fat && bytes != fat->clusterBytes) fat->SetClusterSize(bytes);
    Refresh();
}

void CI_RESIZE::StepSize(bool up) {
    const u32 bound = up ? limits->maximumSize : limits->minimumSize;
    // Already at the bound, so nothing changes and the cached fields are still right.
    if (limits->size == bound) return;
    limits->SetSize(StepToNextMB(limits->size, bound, limits->step, up), 1);
    Refresh();
}

// Shifts the start by whole steps until the displayed free space changes.
void CI_RESIZE::StepFree(bool before, bool up) {
    const u32 unit = limits->step ? limits->step : 1;
    const double value = before ? freeBeforeMB : freeAfterMB;
    if (!up && value == 0) return;
    // Space on one side has to come from the other side or from the partition itself; with neither
    // available the step is refused.
    if (up && (before ? freeAfterMB : freeBeforeMB) == 0 && limits->size <= limits->minimumSize) return;
    // One step can be too small to alter the rounded MB value, so up to five are tried. The loop
    // ends sooner when the start no longer moves or the shown value differs from the one on entry.
    for (int i = 0; i < 5; ++i) {
        const u32 start = limits->start;
        if (before) {
            // Moves keep the size: the start goes one step either way.
            u32 target = up ? start + unit : (start > unit ? start - unit : 0);
            limits->SetStartSector(target, 0);
        } else {
            // Free space after grows when the start goes down, the reverse of the branch above.
            // With unit 63, start 100 becomes 37, while start 50 becomes 0 rather than wrapping.
            u32 target = up ? (limits->start > unit ? limits->start - unit : 0) : limits->start + unit;
            limits->SetStartSector(target, 0);
        }
        Refresh();
        if (limits->start == start || (before ? freeBeforeMB : freeAfterMB) != value) break;
    }
}

void CI_RESIZE::GetClusterStats(u32 bytes, u32* a, u32* b, u32* smallest, u32* largest) const {
    auto* fat = dynamic_cast<VFatLimits*>(limits);
    if (!fat) {
        *a = *b = *smallest = *largest = 0;
        return;
    }
    fat->GetClusterStats(bytes, a, b, smallest, largest);
}

// Compares with the value at opening, so a cluster size changed and then put back counts as
// unchanged. It is 0 for limits that are not FAT.
int CI_RESIZE::ClusterSizeChanged() const {
    auto* fat = dynamic_cast<VFatLimits*>(limits);
    return fat && fat->clusterBytes != initialClusterBytes;
}

KXRESULT CI_RESIZE::Execute() {
    if (!partition) return KX_ERR_BAD_ARGUMENT;
    return partition->Resize(limits, 1);
}

KXRESULT CI_RESIZE::Apply() {
    // The range test uses the rounded MB values, the same ones the user sees.
    if (sizeMB < minMB || sizeMB > maxMB) return CI_ERR_INVALID_VALUE;
    const bool sameSize = sizeMB == initialMB;
    const bool samePlace = freeBeforeMB == initialFreeBeforeMB;
    const bool fat = category == VCAT_FAT && dynamic_cast<VFatLimits*>(limits);
    if (!fat && sameSize && samePlace) return CI_ERR_SAME_VALUE;
    if (fat) {
        // For FAT a new cluster size alone is enough to go on, so it joins the test for an
        // unchanged request.
        if (sameSize && samePlace && !ClusterSizeChanged()) return CI_ERR_SAME_VALUE;
        // A change of cluster size alone is confirmed first, except in cluster analysis. Without a
        // bridge no question is asked, and a refusal returns KX_OK with nothing executed.
        if (sameSize && samePlace && kind != CI_KIND_CLUSTER_ANALYSIS && ui &&
            ui->YesNo(VS_CLUSTER_ONLY_CAPTION, VS_CLUSTER_ONLY, 0, UI_ICON_NONE) != UI_ANSWER_OK)
            return KX_OK;
        if (clusterBytes == 65536 && ui && ui->YesNo(VS_64K_CAPTION, VS_64K, 0, UI_ICON_NONE) != UI_ANSWER_OK)
            return KX_OK;
    }
    KXRESULT r = ThroughProgress();
    // Runs whatever the result was, which is why the code is held in r first.
    SelectOwnPartition();
    return r;
}

CI_RESIZE_ROOT::CI_RESIZE_ROOT(VPartition* p, bool fromSelection) : CIBASE(CI_KIND_LABEL, p, fromSelection) {
    if (noSelection) return;
    limits = partition->GetLimits(0, VLIM_CHANGE);
    auto* fat = dynamic_cast<VFatLimits*>(limits);
    // The limits stay owned by the command here, and the destructor frees them.
    if (!fat) {
        noSelection = 1;
        return;
    }
    initialRootEntries = fat->GetRootEntries();
}

CI_RESIZE_ROOT::~CI_RESIZE_ROOT() { delete limits; }

static VFatLimits* Fat(VLimits* l) { return dynamic_cast<VFatLimits*>(l); }

// These accessors dereference the cast directly, so they may be called only when NoSelection is 0.
u32 CI_RESIZE_ROOT::GetRootEntries() const { return Fat(limits)->GetRootEntries(); }
void CI_RESIZE_ROOT::SetRootEntries(u32 n) { Fat(limits)->SetRootEntries(n); }
u32 CI_RESIZE_ROOT::GetRootEntryStep() const { return Fat(limits)->GetRootEntryStep(); }
u32 CI_RESIZE_ROOT::GetMaxRootEntries() const { return Fat(limits)->GetMaxRootEntries(); }
u32 CI_RESIZE_ROOT::GetMinRootEntries() const { return Fat(limits)->GetMinRootEntries(); }
u32 CI_RESIZE_ROOT::GetCurrentValue() const { return Fat(limits)->rootEntriesInUse; }

KXRESULT CI_RESIZE_ROOT::Execute() {
    if (!partition) return KX_ERR_BAD_ARGUMENT;
    return partition->Resize(limits, 1);
}

KXRESULT CI_RESIZE_ROOT::Apply() {
    if (GetRootEntries() == initialRootEntries) return CI_ERR_SAME_VALUE;
    return ThroughProgress();
}
