// Conversions, formats, hiding and the boot flag in the model, each with its
// batch operation. Questions come before the identity is taken, so a
// declined edit leaves no trace in the builder.
#include <cstring>
#include <memory>
#include <new>

#include "core/uibridge.h"
#include "engine/batch_ops.h"
#include "engine/enapi.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vlimits.h"
#include "vmodel/vpartition.h"

namespace {

// Applies conversions, formats, hiding and activation to the model and queues the matching batch
// operation. Each edit takes its identity while the node still has its old state, changes type,
// view and letter, refreshes the legal operations and then hands operation and identity to the
// engine. Hide, Unhide and SetActive can also run with queue set to 0, which changes the model
// alone as part of a larger edit.
bool IsFatCode(u8 code) { return code == FS_FAT || code == FS_FAT32; }

// Without a user interface, questions count as answered with OK and the edit goes ahead.
int YesNo(u32 caption, u32 text) { return ui ? ui->YesNo(caption, text, 0, UI_ICON_NONE) : UI_ANSWER_OK; }

}  // namespace

// Uses the new type byte, so entry.type must be set first. A mountable partition without a letter
// gets the next one, an unmountable one gives its letter back, and a mountable one that has a
// letter keeps it.
void VPartition::ReassignLetterAfterTypeChange() {
    VEngine* engine = Engine();
    bool mounts = engine->OSCanMount(entry.type, FS()->GetFSType()) != 0;
    char letter = FS()->GetDriveLetter();
    if (mounts && letter == '*') engine->SetDriveLetter(this, engine->GetNextDriveLetter(this));
    else if (!mounts) engine->ReleaseDriveLetter(letter, FS());
}

KXRESULT VPartition::Convert(u8 target) {
    VEngine* engine = Engine();
    VDrive* d = Drive();
    // Taken before any change, because the identity records the partition as the operation will
    // find it.
    VIdentity identity = engine->TakeIdentity(this, target);
    VFileSystem* old = FS();
    KXRESULT r = KX_OK;
    // Only a change between FAT and FAT32 keeps the view and adjusts its layout; any other pair of
    // file systems needs a new view.
    if (!(IsFatCode(old->GetFSType()) && IsFatCode(target))) {
        VFileSystem* view = IsFatCode(target) ? new (std::nothrow) VFatFileSystem(this, old->GetDriveLetter(), target)
                                              : new (std::nothrow) VFileSystem(this, old->GetDriveLetter(), target);
        if (!view) return VM_ERR_NO_MEMORY;
        vollabel__tag label = old->GetVolLabelRecord();
        // A failure here discards the new view and leaves the node on its old one, unlike
        // CreateFileSystem, which keeps a view that failed.
        if ((r = view->Init(nullptr)) != KX_OK) {
            delete view;
            return r;
        }
        view->SetVolLabel(label.text, label.length, label.type);
        view->InheritFrom(old);
        fileSystem = view;
        // The old view has to live until InheritFrom has read from it.
        delete old;
        entry.type = view->GetPartitionType();
        MarkChanged();
        d->UpdateExtendedSpace();
        ReassignLetterAfterTypeChange();
        r = engine->Queued(engine->Builder()->AddConvertToOp(this, identity.id, target), identity);
        d->RebuildFreeSpace(1);
    } else {
        std::unique_ptr<VLimits> base(GetLimits(0, VLIM_CHANGE));
        // The cast gives null both when no limits came back and when they are not FAT limits.
        auto* limits = dynamic_cast<VFatLimits*>(base.get());
        if (!limits) return VM_ERR_NO_MEMORY;
        // Refused before the node is touched, so a volume too large for FAT stays unchanged.
        if (target == FS_FAT && Size() > limits->GetMaxSizeForClusterSize(FS_FAT, 64)) return VM_ERR_NO_ROOM;
        limits->SetFSType(target, 0);
        // A conversion keeps the range; only the cluster size is fitted anew, and that needs the
        // target type and the size in place first.
        limits->start = Start();
        limits->size = Size();
        limits->FitClusterSize();
        if ((r = FS()->UpdateForSize(limits, Size())) != KX_OK) return r;
        if ((r = ApplyRange(limits)) != KX_OK) return r;
        entry.type = FS()->GetPartitionType();
        MarkChanged();
        ReassignLetterAfterTypeChange();
        r = engine->Queued(engine->Builder()->AddFATAdjustOp(this, identity.id, limits->clusterBytes, limits->FatTypeByte(),
                                                             limits->GetRootEntries(), FS()->GetDriveLetter()),
                           identity);
        d->UpdateExtendedSpace();
        d->RebuildFreeSpace(1);
    }
    engine->UpdateLegalOperations();
    return r;
}

KXRESULT VPartition::Format(u8 code, const char* label, u32 length, u32 labelType) {
    VEngine* engine = Engine();
    VIdentity identity = engine->TakeIdentity(this);
    const char oldLetter = FS()->GetDriveLetter();
    // Drops the record first, so that CreateFileSystem takes the type byte from the new view.
    MarkChanged();
    if (KXRESULT r = CreateFileSystem(code, oldLetter, label, length, labelType)) return r;
    bool mounts = engine->OSCanMount(entry.type, code) != 0;
    if (oldLetter == '*' && mounts) engine->SetDriveLetter(this, engine->GetNextDriveLetter(this));
    if (mounts) engine->AssignDriveLetters();
    else engine->ReleaseDriveLetter(FS()->GetDriveLetter(), FS());
    Drive()->UpdateExtendedSpace();
    engine->UpdateLegalOperations();
    KXBatchMgrBuild* builder = engine->Builder();
    KXBatchOperation* last = builder->LastOperation();
    // Only the very last operation is looked at. Creating a partition and formatting it right away
    // stays one operation, but with anything queued in between the format becomes an operation of
    // its own.
    if (last && last->GetOperationType() == BATCH_CREATE && last->id.modelPartitionId == PartitionId()) {
        // The new partition is made with this file system at once.
        auto* create = static_cast<KXBatchCreate*>(last);
        create->fsKind = code;
        create->newType = entry.type;
        // Read from the view again, since the steps above may have given the partition a letter it
        // did not have in oldLetter.
        create->driveLetter = FS()->GetDriveLetter();
        vollabel__tag l = FS()->GetVolLabelRecord();
        create->SetNewLabel(l.text, static_cast<u16>(l.length), static_cast<u16>(l.type));
        return KX_OK;
    }
    return engine->Queued(builder->AddFormatOp(this, identity.id), identity);
}

// With queue set to 0 there is no question and no operation of its own: SetActive and ApplyLimits
// use this for hiding that belongs to their own edit.
KXRESULT VPartition::Hide(int queue) {
    VEngine* engine = Engine();
    VIdentity identity;
    if (queue) {
        // The boot flag comes from the disk record, so a partition whose record was dropped is
        // hidden without asking. Declining returns KX_OK with nothing changed.
        if (Kind() == VPART_LOGICAL && pi && pi->bootManagerFlag &&
            YesNo(VS_WARNING_CAPTION, VS_HIDE_BOOTABLE) != UI_ANSWER_OK)
            return KX_OK;
        identity = engine->TakeIdentity(this);
    }
    entry.type = VHiddenForm(entry.type);
    engine->UpdateLegalOperations();
    // The letter must be released while the view still holds it; the next line overwrites it.
    engine->ReleaseDriveLetter(FS()->GetDriveLetter(), FS());
    FS()->SetDriveLetter('*');
    if (!queue) return KX_OK;
    return engine->Queued(engine->Builder()->AddHideOp(this, identity.id), identity);
}

KXRESULT VPartition::Unhide(int queue) {
    VEngine* engine = Engine();
    VIdentity identity;
    if (queue) {
        if (Kind() == VPART_PRIMARY) {
            int visible = 0;
            for (VPartition* p = Drive()->First(); p; p = p->Next())
                if (p != this && p->Kind() == VPART_PRIMARY && !p->IsFree() && !p->IsHidden()) ++visible;
            if (visible > 0 && YesNo(VS_WARNING_CAPTION, VS_UNHIDE_MULTIPLE) != UI_ANSWER_OK) return KX_OK;
        }
        identity = engine->TakeIdentity(this);
    }
    entry.type = VUnhiddenForm(entry.type);
    engine->UpdateLegalOperations();
    // A letter the view already holds is kept; only '*' gets a new one.
    if (engine->OSCanMount(entry.type, FS()->GetFSType()) && FS()->GetDriveLetter() == '*')
        engine->SetDriveLetter(this, engine->GetNextDriveLetter(this));
    if (!queue) return KX_OK;
    return engine->Queued(engine->Builder()->AddUnHideOp(this, identity.id), identity);
}

KXRESULT VPartition::SetActive(int queue) {
    VEngine* engine = Engine();
    VIdentity identity;
    if (queue) identity = engine->TakeIdentity(this);
    // The engine's rule, so model and disk agree after the commit.
    const bool hideOthers = enActiveHidesOthers(entry.type);
    // The flag is cleared on all primaries, this one included, before it is set below, so the
    // drive ends up with a single active one.
    for (VPartition* p = Drive()->First(); p; p = p->Next())
        if (p->Kind() == VPART_PRIMARY) p->entry.bootIndicator = 0;
    if (hideOthers)
        for (VPartition* p = Drive()->First(); p; p = p->Next())
            if (p != this && p->Kind() == VPART_PRIMARY && !p->IsFree() && !p->IsHidden() &&
                VHiddenForm(p->Type()) != p->Type() && p->Type() != 0x65)
                p->Hide(0);
    // Runs without a question and may give the partition a drive letter. hideOthers was worked out
    // above from the type byte as it was before this.
    if (IsHidden()) Unhide(0);
    entry.bootIndicator = 0x80;
    engine->UpdateLegalOperations();
    if (!queue) return KX_OK;
    return engine->Queued(engine->Builder()->AddSetActiveOp(this, identity.id), identity);
}
