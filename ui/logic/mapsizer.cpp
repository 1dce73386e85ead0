/*
 * Turns partition sizes into pixel widths for a row of blocks, and collects the entries for it
 * from a VDrive. The constructor walks the entries twice: first to find the largest block that is
 * not extended, then to add up how many pixels the narrow lettered blocks need beyond their scaled
 * width. SizePanel hands out the widths and takes that sum from the largest block. It changes the
 * sizer in doing so, so size each entry once per MapSizer.
 */
#include "uilogic/mapsizer.h"

#include <algorithm>
#include <cmath>

#include "vmodel/vcodes.h"
#include "vmodel/vdrive.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vpartition.h"

namespace {

constexpr int kMinLettered = 13;
constexpr int kBlockExtra = 6;

}  // namespace

MapSizer::MapSizer(const MapSpacing& spacing, const std::vector<MapEntry>& entries, u32 knownEnd, int hostWidth)
    : spacing_(spacing) {
    bool hasExtended = false;
    u32 largestSize = 0;
    bool haveLargest = false;
    for (const MapEntry& e : entries) {
        if (e.category == VCAT_EXTENDED) {
            hasExtended = true;
            continue;
        }
        // The comparison is strict, so of equal sizes the first entry stays the largest;
        // haveLargest lets even an entry of size 0 be chosen.
        if (!haveLargest || e.size > largestSize) {
            haveLargest = true;
            largestSize = e.size;
            largestCategory_ = e.category;
            largestStart_ = e.start;
            largestIsLogical_ = e.logical;
        }
        if (e.logical) ++logicalCount_;
    }
    // Many partitions on a narrow host would leave a negative width: then
    // every block gets its minimum.
    const long long available = static_cast<long long>(hostWidth) + 2 + (hasExtended ? 0 : spacing.noExtendedExtra) -
                                static_cast<long long>(entries.size()) * spacing.perPartition;
    const double diskMB = knownEnd / 2048.0;
    pixelsPerMB_ = diskMB > 0 ? std::max(0LL, available) / diskMB : 0;
    for (const MapEntry& e : entries) {
        int w = Scaled(e);
        if (e.lettered && w < kMinLettered) {
            extra_ += kMinLettered - w;
            if (e.logical) logicalExtra_ += kMinLettered - w;
        }
        if (e.logical) logicalSum_ += w;
    }
    // When the largest block is itself logical, gain and loss meet inside the extended block: one
    // small logical gaining 11 and the largest giving up 11 leave its width as it was.
    if (largestIsLogical_) logicalExtra_ -= extra_;
}

int MapSizer::Scaled(const MapEntry& e) const { return static_cast<int>(std::trunc(e.size / 2048.0 * pixelsPerMB_)); }

int MapSizer::SizePanel(const MapEntry& e) {
    int w = Scaled(e);
    if (e.category == VCAT_EXTENDED) {
        w = logicalSum_ + logicalCount_ * spacing_.perPartition + spacing_.extendedAdd + logicalExtra_;
    } else {
        if (e.lettered) w = std::max(w, kMinLettered);
        // Clearing extra_ lets just one block pay, even if a later one has the same category and
        // start.
        if (extra_ != 0 && e.category == largestCategory_ && e.start == largestStart_) {
            w -= extra_;
            extra_ = 0;
            // The largest partition may be narrower than what it gives up.
            w = std::max(w, e.lettered ? kMinLettered : 0);
        }
    }
    return w + kBlockExtra;
}

int LeadingSpacerWidth(const MapSpacing& spacing, int hostWidth, int rowWidth) {
    // The slack is added before halving, so a slightly overlong row still gets a spacer; the outer
    // max stops it from going negative.
    return hostWidth < rowWidth ? std::max(0, (hostWidth + spacing.slack - rowWidth) / 2) : 0;
}

MapEntry MapEntryOf(VPartition* p) {
    MapEntry e;
    e.size = p->Size();
    e.start = p->Start();
    e.category = p->GetFSCategory();
    e.logical = p->Kind() == VPART_LOGICAL;
    e.lettered = p->FS() && p->FS()->GetDriveLetter() != '*';
    return e;
}

std::vector<MapEntry> MapEntriesOf(const VDrive& drive) {
    std::vector<MapEntry> out;
    for (VPartition* p = drive.First(); p; p = p->Next()) out.push_back(MapEntryOf(p));
    return out;
}
