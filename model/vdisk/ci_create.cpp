// A new partition in the selected free region.
#include <cmath>

#include "vmodel/commands.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vlimits.h"
#include "vmodel/vpartition.h"

// Fills the limits in a fixed order: type first, then class, then the fields copied by Refresh.
// Without limits the command counts as having no selection, and the other methods must not be
// called, since they use limits unchecked.
CI_CREATE::CI_CREATE(VPartition* freeRegion, bool fromSelection) : CI_LABEL(CI_KIND_CREATE, freeRegion, fromSelection) {
    if (noSelection) return;
    limits = partition->GetLimits(0, VLIM_NEW);
    if (!limits) {
        noSelection = 1;
        return;
    }
    limits->letter = -1;
    const u8 type = limits->CanUseType(FS_FAT) ? FS_FAT : FS_UNFORMATTED;
    limits->SetFSType(type, 1);
    // Logical is preferred; primary is the fallback, and logicalImpossible records that there was
    // no choice.
    if (limits->CanBeLogical()) {
        partitionClass = VPART_LOGICAL;
    } else {
        partitionClass = VPART_PRIMARY;
        logicalImpossible = 1;
    }
    limits->SetPartitionClass(partitionClass);
    Refresh(1);
}

CI_CREATE::~CI_CREATE() { delete limits; }

// Copies the outcome of a change in limits into the fields shown to the user, so each edit of
// limits has to end here. Edits of size or place pass 0 and leave the drive letter alone.
void CI_CREATE::Refresh(int withLetters) {
    sizeSectors = limits->size;
    minSectors = limits->minimumSize;
    maxSectors = limits->maximumSize;
    sizeMB = SectorsToMB(sizeSectors);
    minMB = SectorsToMB(minSectors);
    maxMB = SectorsToMB(maxSectors);
    messageId = limits->messageId;
    if (!withLetters) return;
    limits->GetAvailableDriveLetters(availableLetters);
    int count = 0, first = -1;
    for (int i = 0; i < 26; ++i)
        if (availableLetters[i]) {
            ++count;
            if (first < 0) first = i;
        }
    // A letter already chosen is kept while it stays available; otherwise the first available one
    // is taken. With index 4 chosen and just 5 and 6 available, it becomes 5. The test for a
    // negative index must come before the array access.
    if (count == 0) letterIndex = -1;
    else if (count == 1 || letterIndex < 0 || !availableLetters[letterIndex]) letterIndex = first;
    limits->letter = letterIndex;
}

int CI_CREATE::CanCreateType(u8 code) { return limits->CanUseType(code); }
int CI_CREATE::CanBePrimary() const { return limits->CanBePrimary(); }
int CI_CREATE::CanBeLogical() const { return limits->CanBeLogical(); }

void CI_CREATE::SetPartitionClass(u32 cls) {
    // Anything other than VPART_PRIMARY is taken as logical.
    partitionClass = cls == VPART_PRIMARY ? VPART_PRIMARY : VPART_LOGICAL;
    limits->SetPartitionClass(partitionClass);
    Refresh(1);
}

void CI_CREATE::SetFSType(u8 code) {
    limits->SetFSType(code, 1);
    Refresh(1);
}

u8 CI_CREATE::GetFSType() const { return limits->fsCode; }

void CI_CREATE::SetSizeMB(double mb, int) {
    double rounded = RoundMB(mb);
    // Typing the displayed size again keeps the exact sector count. A size of 2100 sectors shows
    // as 1.0, and setting 1.0 anew would shrink it to 1946.
    if (rounded == sizeMB) return;
    limits->SetSize(LeastSectorsShownAs(rounded), 1);
    // A partition placed at the end must get a new start when its size changes; PlaceAtEnd does
    // the refresh itself.
    if (placedAtEnd) PlaceAtEnd();
    else Refresh(0);
}

void CI_CREATE::Step(bool up) {
    const u32 bound = up ? limits->maximumSize : limits->minimumSize;
    if (limits->size == bound) return;
    limits->SetSize(StepToNextMB(limits->size, bound, limits->step, up), 1);
    Refresh(0);
}

void CI_CREATE::StepSizeDown() { Step(false); }
void CI_CREATE::StepSizeUp() { Step(true); }

void CI_CREATE::PlaceAtEnd() {
    // The start is the highest end less the size, so 10000 and 4000 give 6000. When the size
    // reaches the highest end, the lowest start is used instead, which keeps the unsigned
    // difference from wrapping.
    limits->SetStartSector(limits->highestEnd > limits->size ? limits->highestEnd - limits->size : limits->lowestStart,
                           0);
    placedAtEnd = 1;
    Refresh(0);
}

void CI_CREATE::PlaceAtStart() {
    limits->SetStartSector(limits->lowestStart, 1);
    placedAtEnd = 0;
    Refresh(0);
}

void CI_CREATE::SetDriveLetter(int index) {
    // An index out of range or a letter not available is ignored, and the earlier choice stands.
    if (index >= 0 && index < 26 && availableLetters[index]) {
        letterIndex = index;
        limits->letter = index;
    }
}

KXRESULT CI_CREATE::Execute() {
    if (!partition) return KX_ERR_BAD_ARGUMENT;
    // The label joins the other choices in limits at the last moment; if it is refused, nothing is
    // created.
    if (KXRESULT r = limits->SetLabel(newLabel.c_str(), static_cast<u32>(newLabel.size()), 0)) return r;
    return partition->Drive()->CreatePartition(partition, limits);
}
