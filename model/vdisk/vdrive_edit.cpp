// Create, copy and delete in the model, each queueing its batch operation
// with the identity of the partition as the disk holds it.
#include <memory>

#include "core/kxdebug.h"
#include "core/uibridge.h"
#include "engine/ntlayer.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vlimits.h"
#include "vmodel/vpartition.h"

// Turns free regions into partitions, by creation or copy, and partitions back into free space,
// while queueing the matching batch operations. Each edit takes the identity first, then changes
// the node, rebuilds the free regions around it and queues the operation from the finished model.
// The rebuild deletes and remakes free nodes, so callers must not hold pointers to them across an
// edit. A refused question returns KX_OK with nothing changed, so the result alone does not show
// that an edit took place.
KXRESULT VDrive::CreatePartition(VPartition* freeNode, VLimits* limits) {
    dprintf("VDrive::CreatePartition. . .begin\n");
    if (freeNode->Type() != 0) return VM_ERR_NOT_FREE;
    if (limits->partitionClass == VPART_PRIMARY && IsPrimaryTableFull()) return VM_ERR_PRIMARY_FULL;
    if (limits->fsCode == FS_EXTENDED && GetExtendedPartition()) return VM_ERR_EXTENDED_EXISTS;
    const bool logicalInPrimary = limits->partitionClass == VPART_LOGICAL && freeNode->Kind() == VPART_PRIMARY;
    if (logicalInPrimary && !GetExtendedPartition()) {
        dprintf("Creating an extended partition.\n");
        std::unique_ptr<VLimits> ext(freeNode->GetLimits(0, VLIM_NEW));
        if (!ext) return VM_ERR_NO_MEMORY;
        ext->SetFSType(FS_EXTENDED, 0);
        ext->partitionClass = VPART_EXTENDED;
        // The container spans whole cylinders around the logical: start 16128 and size 16002 with
        // 16065-sector cylinders give 16065 to 32130.
        ext->start = AlignToCylinder(limits->start, VALIGN_DOWN);
        ext->size = AlignToCylinder(limits->start + limits->size, VALIGN_UP) - ext->start;
        // If rounding up overshoots the free region, the container ends at the last whole cylinder
        // inside it, provided that leaves any space.
        if (ext->start + ext->size > freeNode->End() && AlignToCylinder(freeNode->End(), VALIGN_DOWN) > ext->start)
            ext->size = AlignToCylinder(freeNode->End(), VALIGN_DOWN) - ext->start;
        // The nested call has class VPART_EXTENDED, so it cannot come back into this branch. It
        // queues the container's create operation ahead of the logical's.
        if (KXRESULT r = CreatePartition(freeNode, ext.get())) return r;
        dprintf("Extended partition created.\n");
        VPartition* container = GetExtendedPartition();
        // The old pointer now names the container itself; the logical goes into the free region
        // the nested rebuild put right behind it.
        freeNode = container ? container->Next() : nullptr;
        if (!freeNode || !freeNode->IsFree() || freeNode->Kind() != VPART_LOGICAL) return VM_ERR_NOT_FREE;
    }
    dprintf("Initializing batch operation\n");
    VIdentity identity = engine->TakeIdentity(freeNode);
    // Reached only when the container existed beforehand, since a region inside a new one is
    // already logical. The identity is shifted for a primary region that borders the container:
    // one starting at 32130 before it, with 63-sector tracks, gives 32193.
    if (limits->partitionClass == VPART_LOGICAL && freeNode->Kind() == VPART_PRIMARY) {
        dprintf("Fixing the batch start sector.\n");
        if (freeNode->Start() < CylinderSize()) identity.id.startSector = limits->start;
        else if (freeNode->Next() && freeNode->Next()->IsContainer())
            identity.id.startSector = AlignToCylinder(freeNode->Start(), VALIGN_DOWN) + TrackSize();
        else if (freeNode->Prev() && freeNode->Prev()->Kind() == VPART_LOGICAL)
            identity.id.endSector = limits->start + limits->size;
    }
    dprintf("Changing freespace partition.\n");
    if (KXRESULT r = freeNode->ApplyLimits(limits, 0)) {
        dprintf("Error changing the freespace partition.\n");
        // The half-changed node is dropped and its space computed afresh; the caller's pointer is
        // dead after this return.
        Unlink(freeNode);
        delete freeNode;
        RebuildFreeSpace(0);
        return r;
    }
    if (freeNode->Kind() != VPART_LOGICAL) {
        dprintf("Assigning an mbr ordinal.\n");
        // The node is in the list and no longer free, so an ordinal left in it would count as held
        // by another.
        freeNode->mbrOrdinal = -1;
        freeNode->mbrOrdinal = AssignMbrOrdinal();
    }
    dprintf("Assigning drive letter.\n");
    engine->SetDriveLetter(freeNode, limits->GetDriveLetter());
    dprintf("Updating extended space.\n");
    UpdateExtendedSpace();
    dprintf("Adding freespace partitions - deleting existing freespace partitions.\n");
    RebuildFreeSpace(1);
    dprintf("Resetting legal operation flags.\n");
    engine->UpdateLegalOperations();
    dprintf("Creating the batch operation.\n");
    KXRESULT r = engine->Queued(engine->Builder()->AddCreateOp(freeNode, identity.id), identity);
    dprintf("VDrive::CreatePartition. . .end\n");
    return r;
}

KXRESULT VDrive::CopyPartition(VPartition* source, VPartition* destination) {
    VIdentity identity = engine->TakeIdentity(source);
    const bool sourceHidden = source->IsHidden() != 0;
    if (!destination->IsFree() || !destination->CanHold(source)) return VM_ERR_COPY_TOO_SMALL;
    VDrive* target = destination->Drive();
    // The sum is taken in 64 bits, as start plus size could wrap in 32 and slip under the limit.
    if (!source->IsContainer() && destination->Kind() == VPART_PRIMARY &&
        u64{destination->Start()} + source->Size() > target->below1024) {
        int answer = ui ? ui->YesNo(VS_PAST_1023_CAPTION, VS_PAST_1023, 0, UI_ICON_NONE) : UI_ANSWER_OK;
        if (answer != UI_ANSWER_OK) return KX_OK;
    }
    std::unique_ptr<VLimits> limits(destination->GetLimits(0, VLIM_NEW));
    if (!limits) return VM_ERR_NO_MEMORY;
    limits->fsCode = source->FS()->GetFSType();
    vollabel__tag label = source->FS()->GetVolLabelRecord();
    limits->SetLabel(label.text, label.length, label.type);
    limits->partitionClass = destination->Kind();
    limits->start = destination->Start();
    // The end, not the size, is rounded: start 63 and a 10000-sector source give 16065 - 63 =
    // 16002 sectors. The next line clips this to the region.
    limits->size = target->AlignToCylinder(destination->Start() + source->Size(), VALIGN_UP) - destination->Start();
    if (limits->start + limits->size > destination->End()) limits->size = destination->End() - limits->start;

    bool hide = sourceHidden, makeActive = false;
    u32 os = engine->GetOSType();
    // Outside NT, a copy joining a visible primary the system can mount on the target disk is
    // hidden. Only without such a neighbour does it inherit the source's active mark.
    if (!VIsNT(os) && destination->Kind() == VPART_PRIMARY && !sourceHidden) {
        bool mounted = false;
        for (VPartition* p = target->First(); p; p = p->Next())
            if (p->Kind() == VPART_PRIMARY && !p->IsFree() && !p->IsHidden() &&
                engine->OSCanMount(p->Type(), p->FS()->GetFSType()))
                mounted = true;
        if (mounted) hide = true;
        else if (source->IsActive()) makeActive = true;
    }
    u8 sourceType = source->Type();
    u8 sourceCode = source->FS()->GetFSType();
    if (KXRESULT r = destination->ApplyLimits(limits.get(), hide ? 1 : 0)) return r;
    // The unknown code does not determine a type byte, so the source's own is carried over.
    if (sourceCode == FS_UNKNOWN) destination->entry.type = sourceType;
    destination->FS()->CopySizesFrom(source->FS());
    // Passing 0 changes the model alone, without a question or a second operation beside the copy.
    if (makeActive) destination->SetActive(0);
    if (destination->Kind() != VPART_LOGICAL) destination->mbrOrdinal = target->AssignMbrOrdinal();
    target->RebuildFreeSpace(1);
    target->UpdateExtendedSpace();
    engine->SetDriveLetter(destination, engine->GetNextDriveLetter(destination));
    KXRESULT r = engine->Queued(
        engine->Builder()->AddCopyOp(destination, identity.id, target->diskNumber, destination->Start(),
                                     destination->End()),
        identity);
    engine->UpdateLegalOperations();
    return r;
}

KXRESULT VDrive::DeletePartition(VPartition* node, int deleteOldFree) {
    if (node->IsActive() && diskNumber == 0) {
        int answer = ui ? ui->OKCancel(VS_WARNING_CAPTION, VS_DELETE_ACTIVE, UI_ICON_NONE) : UI_ANSWER_OK;
        if (answer != UI_ANSWER_OK) return KX_OK;
    }
    VIdentity identity = engine->TakeIdentity(node);
    char letter = node->FS()->GetDriveLetter();
    // Must precede the rebuild, or the node's cylinders would still be marked used and yield no
    // free region.
    Unlink(node);
    engine->ReleaseDriveLetter(letter, node->FS());
    RebuildFreeSpace(deleteOldFree);
    engine->UpdateLegalOperations();
    UpdateExtendedSpace();
    KXBatchMgrBuild* builder = engine->Builder();
    KXBatchOperation* last = builder->LastOperation();
    KXRESULT r = KX_OK;
    // Deleting a partition whose creation is the latest queued operation just withdraws that
    // operation. With anything queued in between, a delete is added instead.
    if (last && last->GetOperationType() == BATCH_CREATE && last->id.modelPartitionId == node->PartitionId())
        builder->RemoveLastOperation();
    else
        r = engine->Queued(builder->AddDeleteOp(node, identity.id), identity);
    // Comes last because the letter release and the delete operation still use the node and its
    // view.
    delete node;
    return r;
}
