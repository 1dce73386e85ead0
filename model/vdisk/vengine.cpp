// The model root: loading from the engine's disk chain, walking the drives
// and partitions, and the queries that span all drives.
#include "vmodel/vengine.h"

#include <new>

#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/uibridge.h"
#include "engine/enapi.h"
#include "engine/ntlayer.h"
#include "vmodel/vdrive.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vpartition.h"
#include "win32/win32.h"

// Keeps the linked list of drives that most queries here walk, and the batch builder that holds
// the queued operations. Load turns the engine's disk chain into drives in chain order, gives them
// letters and refreshes the legal operations; Clear empties the list and the queue but keeps the
// builder. Load appends without clearing, so Clear must run before a second Load or the drives
// would be listed twice. Queries over partitions go through GetFirstPartition and
// GetNextPartition, with '*' standing for a partition without a letter.
void VLetterList::Remove(VPartition* p) {
    for (auto it = items_.begin(); it != items_.end(); ++it)
        if (*it == p) {
            items_.erase(it);
            return;
        }
}

// The drive types are sampled here, one per letter; IsNetworkLetter reads this table instead of
// asking the system again, so a share mapped later does not show in it.
VEngine::VEngine() {
    char root[] = "A:\\";
    for (int i = 0; i < 26; ++i) {
        root[0] = static_cast<char>('A' + i);
        driveTypes[i] = static_cast<s32>(GetDriveTypeA(root));
    }
}

void VEngine::DeleteDrives() {
    while (drives) {
        VDrive* d = drives;
        // The head moves on before the delete, since next cannot be read from a freed drive.
        drives = d->next;
        delete d;
    }
}

VEngine::~VEngine() {
    DeleteDrives();
    if (builder) {
        builder->PurgeLists();
        // StopEngine is paired with a StartEngine that succeeded; after a failed start the builder
        // still exists and is just deleted.
        if (engineStarted_) builder->StopEngine();
        delete builder;
    }
}

KXRESULT VEngine::CreateBatchBuilder(u32 flags, char* cmdLine, int argc, char** argv, u32* out) {
    builder = new (std::nothrow) KXBatchMgrBuild;
    if (!builder) return VM_ERR_NO_MEMORY;
    KXRESULT r = builder->StartEngine(flags, cmdLine, argc, argv, out);
    engineStarted_ = r == KX_OK;
    return r;
}

KXRESULT VEngine::Load(int checkLetters) {
    disk_info_tag* chain = nullptr;
    if (KXRESULT r = kxGetDiskInfo(&chain)) return r;
    for (disk_info_tag* di = chain; di; di = di->next) {
        auto* drive = new (std::nothrow) VDrive(this, di);
        if (!drive) return VM_ERR_NO_MEMORY;
        KXRESULT r = drive->BuildPartitions();
        // Appended before the result is checked: a drive whose partitions failed to build then
        // belongs to the list, and DeleteDrives frees it.
        AppendDrive(drive);
        if (r) return r;
    }
    usedLetters = osGetAvailDriveLetters();
    // Must come before the count and the conflict check, as both read the letters held by the
    // views. On NT it returns at once and the letters stay as they are.
    AssignDriveLetters();
    letteredPartitions = static_cast<u32>(CountDriveLetters());
    if (checkLetters)
        if (KXRESULT r = CheckNetworkLetterConflict()) return r;
    UpdateLegalOperations();
    return KX_OK;
}

KXRESULT VEngine::Clear() {
    DeleteDrives();
    if (builder) {
        builder->PurgeLists();
        // The flag was raised for operations that have just been purged; left set, it would force
        // a restart on the next, unrelated batch.
        builder->ClearRebootNeeded();
    }
    return KX_OK;
}

VDrive* VEngine::GetDrive(u32 index) {
    VDrive* d = drives;
    // An index past the end runs off the list and gives null.
    for (u32 i = 0; d && i < index; ++i) d = d->next;
    return d;
}

u16 VEngine::GetDriveCount() {
    u16 n = 0;
    for (VDrive* d = drives; d; d = d->next) ++n;
    return n;
}

int VEngine::HasPendingOperations() const { return builder && builder->HasOperations(); }

int VEngine::CanCommitLive() const {
    if (builder && !builder->IsRebootNeeded()) return 1;
    dprintf("Can not Commit Changes Live.\n");
    return 0;
}

// The result is in sectors, and 0 when no region qualifies.
u32 VEngine::GetLargestFreeRegion(int skipReadOnly) {
    u32 best = 0;
    for (VDrive* d = drives; d; d = d->next) {
        if (skipReadOnly && d->IsReadOnly()) continue;
        for (VPartition* p = d->First(); p; p = p->Next()) {
            if (!p->IsFree()) continue;
            // Free space that could become a primary is useless once the drive's primary table is
            // full; free space of another kind on that drive still counts.
            if (p->Kind() == VPART_PRIMARY && d->IsPrimaryTableFull()) continue;
            if (p->Size() > best) best = p->Size();
        }
    }
    return best;
}

void VEngine::UpdateLegalOperations() {
    for (VDrive* d = drives; d; d = d->next) d->UpdateLegalOperations();
}

KXRESULT VEngine::ReadPreferences() {
    PREFERENCES* prefs = GetPreferences();
    return prefs ? prefs->Read() : KX_ERR_BAD_ARGUMENT;
}

PREFERENCES* VEngine::GetPreferences() const { return gPrefs ? gPrefs : (ui ? ui->preferences : nullptr); }

KXRESULT VEngine::OSSupportsFat32(int* out) const {
    u32 os = GetOSType();
    *out = os == OS_DOS_71 || os == OS_WIN95_OSR2 || os == OS_WIN98 || os == OS_NT5;
    return KX_OK;
}

u32 VEngine::GetOSType() const { return osGetVersion(); }

int VEngine::OSCanMount(u8 type, u8 code) const { return osQueryCanMount(type, code) ? 1 : 0; }

VPartition* VEngine::GetFirstPartition() { return drives ? drives->First() : nullptr; }

// Crosses to the following drives when p is the last on its own, stepping over drives that have no
// partitions. Null ends the walk.
VPartition* VEngine::GetNextPartition(VPartition* p) {
    if (!p) return nullptr;
    if (p->Next()) return p->Next();
    for (VDrive* d = p->Drive()->next; d; d = d->next)
        if (d->First()) return d->First();
    return nullptr;
}

int VEngine::HasActivePartition(int firstDiskOnly) {
    for (VDrive* d = drives; d; d = d->next) {
        // With firstDiskOnly the walk stops after the head of the list, and looks at nothing if
        // that head is not disk number 0.
        if (firstDiskOnly && (d != drives || d->diskNumber != 0)) break;
        for (VPartition* p = d->First(); p; p = p->Next())
            if (p->IsActive()) return 1;
    }
    return 0;
}

void VEngine::PreferencesChanged() {
    for (VPartition* p = GetFirstPartition(); p; p = GetNextPartition(p))
        if (p->FS()) p->FS()->PreferencesChanged();
}

int VEngine::CountDriveLetters() {
    int n = 0;
    for (VPartition* p = GetFirstPartition(); p; p = GetNextPartition(p))
        if (p->FS() && p->FS()->GetDriveLetter() != '*') ++n;
    return n;
}

int VEngine::HasRebootOperation() const {
    if (!builder) return 0;
    for (KXBatchOperation* op = builder->lists.opHead; op; op = op->next)
        if (op->GetOperationType() == BATCH_SET_ACTIVE) return 1;
    return 0;
}

bool VEngine::IsNetworkLetter(char letter) const {
    // The range test comes first, so '*' never becomes an index into the 26 entries.
    return letter >= 'A' && letter <= 'Z' && driveTypes[letter - 'A'] == static_cast<s32>(DRIVE_REMOTE);
}

KXRESULT VEngine::CheckNetworkLetterConflict() {
    for (VPartition* p = GetFirstPartition(); p; p = GetNextPartition(p))
        if (p->FS() && IsNetworkLetter(p->FS()->GetDriveLetter())) return VM_ERR_NETWORK_LETTER;
    return KX_OK;
}

void VEngine::AppendDrive(VDrive* drive) {
    drive->next = nullptr;
    drive->prev = nullptr;
    if (!drives) {
        drives = drive;
        return;
    }
    VDrive* last = drives;
    while (last->next) last = last->next;
    last->next = drive;
    drive->prev = last;
}

// A null anchor puts the drive at the head of the list. The neighbours' links are set before the
// anchor's own next is overwritten.
void VEngine::InsertDriveAfter(VDrive* drive, VDrive* anchor) {
    if (!anchor) {
        drive->prev = nullptr;
        drive->next = drives;
        if (drives) drives->prev = drive;
        drives = drive;
        return;
    }
    drive->prev = anchor;
    drive->next = anchor->next;
    if (anchor->next) anchor->next->prev = drive;
    anchor->next = drive;
}

// Needs a builder, which is used without a test. The lockable answer is what Queued later uses to
// decide on a restart.
VIdentity VEngine::TakeIdentity(VPartition* p, u8 convertTarget) {
    VIdentity out;
    builder->FillUniqueID(p, &out.id);
    // The system's converter turns FAT into NTFS itself: no lock is needed.
    bool byConverter = out.id.fsKind == FS_FAT && convertTarget == FS_NTFS;
    out.lockable = byConverter ? 1 : p->CanLockVolume();
    return out;
}

// Turns the result of adding an operation into an error code. One volume that cannot be locked
// raises the reboot flag for the whole batch, and a lockable one added afterwards does not lower
// it.
KXRESULT VEngine::Queued(int addResult, const VIdentity& identity) {
    if (!addResult) return VM_ERR_NO_MEMORY;
    if (!identity.lockable) builder->rebootNeeded = 1;
    return KX_OK;
}
