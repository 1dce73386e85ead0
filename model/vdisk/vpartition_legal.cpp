// Which partition-level operations the user may choose, whether the running
// system sees a partition, and whether its volume can be locked now.
#include "core/kxhandle.h"
#include "core/ntlayer.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vpartition.h"

namespace {

// Decides what may be done with a partition as it stands: ComputeLegalOperations rebuilds the
// operation flags from the type byte, the view, the neighbours and the drive's state,
// IsVisibleToOS answers for a given system, and CanLockVolume probes the volume once and remembers
// the result. The types accepted here are the ones VHiddenForm can change, so the two lists must
// be kept in step.
bool HideableType(u8 t) {
    switch (t) {
    case 0x01: case 0x04: case 0x06: case 0x07: case 0x0B: case 0x0C: case 0x0E: case 0x65:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Starts from zero on each call, so it must run again after an edit to the type, the letter or a
// neighbour. The node must already have a view.
void VPartition::ComputeLegalOperations() {
    opFlags = 0;
    VDrive* d = Drive();
    const bool ro = d->IsReadOnly() != 0;
    const char letter = FS()->GetDriveLetter();
    const bool windows = letter != '*' && IsWindowsDrive(letter);
    const u8 t = Type();
    const u8 code = FS()->GetFSType();
    if (IsFree()) {
        if (!ro) {
            // A logical partition takes no slot in the primary table. With a full table, free
            // space still qualifies when it comes just before the container or just after a
            // logical node.
            bool ok = Kind() == VPART_LOGICAL || !d->IsPrimaryTableFull() || (Next() && Next()->IsContainer()) ||
                      (Prev() && Prev()->Kind() == VPART_LOGICAL);
            if (ok) opFlags |= VP_OP_CREATE;
        }
    } else {
        bool del = !ro && code != FS_UNREADABLE_DISK && t != 0x86 && t != 0x87 && !windows;
        // A container can go only when it holds nothing but free space. The loop relies on the
        // list order, with the logical nodes directly behind their container.
        if (IsContainer())
            for (VPartition* p = Next(); p && p->Kind() == VPART_LOGICAL; p = p->Next())
                if (!p->IsFree()) del = false;
        if (del) opFlags |= VP_OP_DELETE;
        if (IsHidden()) {
            if (!ro) opFlags |= VP_OP_UNHIDE;
        } else if (!IsContainer() && !ro && HideableType(t) && (!IsActive() || d->diskNumber != 0)) {
            opFlags |= VP_OP_HIDE;
        }
        if (Kind() == VPART_PRIMARY && !IsActive() && !ro && code != FS_NETWARE && code != FS_LINUX_SWAP && t != 0x86 &&
            t != 0x87 && t != 0x12 && t != 0xDE)
            opFlags |= VP_OP_SET_ACTIVE;
    }
    FS()->ComputeLegalOperations();
}

// Passing 0 asks about the running system.
int VPartition::IsVisibleToOS(u32 os) const {
    if (os == 0) os = Engine()->GetOSType();
    const u8 t = Type();
    const u8 code = FS() ? FS()->GetFSType() : FS_UNKNOWN;
    switch (t) {
    case 0x0B: case 0x0C:
        return os == 0x40 || os == 0x200 || os == 0x400 || os == 0x40000;
    case 0x01: case 0x04: case 0x06:
        return 1;
    case 0x0E: case 0x0F:
        return os == 0x10 || (os & 0xFF00) || (os & 0x80) || os == 0x20000 || os == 0x40000;
    // Type 0x07 is shared, so the view's code decides; without NTFS or HPFS behind it the
    // partition counts as invisible.
    case 0x07:
        if (code == FS_NTFS) return VIsNT(os);
        if (code == FS_HPFS) return (os & (1u << 24)) != 0;
        return 0;
    case 0x86: case 0x87:
        return VIsNT(os);
    default:
        return 0;
    }
}

// A partition with no disk record or no letter counts as lockable without a probe. A negative
// lockable_ means not yet tested.
int VPartition::CanLockVolume() {
    if (!pi || pi->driveLetter == '*' || pi->driveLetter == '\0') return 1;
    if (lockable_ >= 0) return lockable_;
    int answer = 0;
    u32 handle = 0;
    if (kxLogOpen(pi, &handle) == KX_OK) {
        if (kxLogLock(handle) == KX_OK) {
            // The lock is only a test and is released at once, so the stored answer tells how
            // things stood at the first call.
            kxLogUnlock(handle, 0);
            answer = 1;
        }
        kxLogClose(handle);
    }
    lockable_ = answer;
    return answer;
}
