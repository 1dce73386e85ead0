// Copy of a partition into a free region, on any drive.
#include "vmodel/ci_ui.h"
#include "vmodel/commands.h"
#include "vmodel/vcodes.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vpartition.h"

CI_COPY::CI_COPY(VPartition* p, bool fromSelection) : CIBASE(CI_KIND_COPY, p, fromSelection) {
    if (noSelection || !gVEngine) return;
    for (int d = 0; d < gVEngine->GetDriveCount(); ++d) {
        int found = FindTargetForward(d, 0);
        if (found != CI_NO_TARGET) {
            targetDrive = d;
            targetIndex = found;
            break;
        }
    }
}

bool CI_COPY::RolesSwapped() const { return partition && partition->GetFSCategory() == VCAT_FREE; }

VPartition* CI_COPY::Source(int drive, int index) const {
    if (!RolesSwapped()) return partition;
    return FindPartition(drive, index);
}

bool CI_COPY::Fits(VDrive* d, int i) const {
    VPartition* candidate = d->GetPartition(static_cast<s16>(i));
    if (!candidate) return false;
    // A selected free region takes a chosen partition as its source.
    if (RolesSwapped()) return !candidate->IsFree() && !candidate->IsContainer() && partition->CanHold(candidate);
    return candidate != partition && candidate->CanHold(partition);
}

int CI_COPY::FindTargetForward(int drive, int start) const {
    VDrive* d = gVEngine ? gVEngine->GetDrive(static_cast<u32>(drive)) : nullptr;
    if (!d) return CI_NO_TARGET;
    const int n = d->GetPartitionCount();
    auto fits = [&](int i) { return Fits(d, i); };
    for (int i = start; i < n; ++i)
        if (fits(i)) return i;
    for (int i = 0; i < start && i < n; ++i)
        if (fits(i)) return i;
    return CI_NO_TARGET;
}

int CI_COPY::FindTargetBackward(int drive, int start) const {
    VDrive* d = gVEngine ? gVEngine->GetDrive(static_cast<u32>(drive)) : nullptr;
    if (!d) return CI_NO_TARGET;
    const int n = d->GetPartitionCount();
    auto fits = [&](int i) { return Fits(d, i); };
    for (int i = start; i >= 0; --i)
        if (i < n && fits(i)) return i;
    for (int i = n - 1; i > start; --i)
        if (fits(i)) return i;
    return CI_NO_TARGET;
}

void CI_COPY::SetTargetDrive(int drive) {
    targetDrive = drive;
    targetIndex = FindTargetForward(drive, 0);
}

std::string CI_COPY::GetSourceName() const {
    VPartition* source = Source(targetDrive, targetIndex);
    if (!source) return {};
    // The program's own naming when it has one: letter, label and type.
    return gCIUI ? gCIUI->GetPartNameString(source) : source->GetTypeName();
}

KXRESULT CI_COPY::Execute() {
    if (!target) return KX_OK;
    VPartition* source = RolesSwapped() ? target : partition;
    VPartition* region = RolesSwapped() ? partition : target;
    return region->Drive()->CopyPartition(source, region);
}

// A copy asked for is queued or refused: without a region that holds it
// there is nothing to queue, and the caller must not take that for done.
KXRESULT CI_COPY::Apply() {
    if (targetIndex == CI_NO_TARGET || FindTargetForward(targetDrive, targetIndex) != targetIndex)
        return VM_ERR_COPY_TOO_SMALL;
    target = FindPartition(targetDrive, targetIndex);
    if (!target) return VM_ERR_COPY_TOO_SMALL;
    return ThroughProgress();
}
