// Apply: the configuration of the live disks, the batch file, and then the
// run in-process or the hand-over to the boot-time executor.
#include <cstring>
#include <new>

#include "core/kxdebug.h"
#include "core/kxfile.h"
#include "core/uibridge.h"
#include "engine/batch_builder.h"
#include "engine/batch_executor.h"
#include "engine/batch_location.h"
#include "engine/bootexecute.h"
#include "engine/enapi.h"
#include "engine/ntlayer.h"
#include "win32/system.h"

namespace {

// Turns the queued operations into a batch file and gets that file run. Commit adds the
// preferences, the disk geometry and the partitions to the lists, notes the Windows partition, and
// has WriteBatchList write everything out. For a run in this process a separate executor reads the
// file back; otherwise the path goes to the boot-time hand-over. Either way the file is what
// counts, since the builder's own lists are empty once it is written.
constexpr u32 DOS_ATTRIBUTE_HIDDEN = 0x2;

}  // namespace

int KXBatchMgrBuild::AddDCToList(DiskConfigCheck* dc) {
    lists.AddDiskConfig(dc);
    return 0;
}

int KXBatchMgrBuild::AddPCToList(PartitionConfigCheck* pc) {
    lists.AddPartitionConfig(pc);
    return 0;
}

// The global preferences come before those of the interface, and with neither the record is built
// from null. The old record is deleted after the new one exists, so running out of memory leaves
// the lists as they were.
KXRESULT KXBatchMgrBuild::AddPrefsOp() {
    const PREFERENCES* record = gPrefs ? gPrefs : (ui ? ui->preferences : nullptr);
    auto* prefs = new (std::nothrow) KXBatchPrefs(record);
    if (!prefs) return KX_ERR_NO_MEMORY;
    delete lists.prefs;
    lists.prefs = prefs;
    return KX_OK;
}

// Appends without clearing, so a second call would record each disk twice. Records added before a
// failure stay in the lists.
KXRESULT KXBatchMgrBuild::BuildDiskConfig() {
    disk_info_tag* chain = nullptr;
    if (KXRESULT r = kxGetDiskInfo(&chain)) return r;
    for (disk_info_tag* di = chain; di; di = di->next) {
        auto* dc = new (std::nothrow) DiskConfigCheck(di->diskNumber, di->cylinders, di->heads, di->sectorsPerTrack);
        if (!dc) return KX_ERR_NO_MEMORY;
        AddDCToList(dc);
    }
    return KX_OK;
}

// No entry is filtered out, so free regions are recorded with their start and size as well.
KXRESULT KXBatchMgrBuild::BuildPartitionConfig() {
    disk_info_tag* chain = nullptr;
    if (KXRESULT r = kxGetDiskInfo(&chain)) return r;
    for (disk_info_tag* di = chain; di; di = di->next)
        for (partition_info_tag* pi = di->firstPi; pi; pi = pi->next) {
            auto* pc = new (std::nothrow)
                PartitionConfigCheck(di->diskNumber, pi->startSector, pi->sectorCount, pi->type, pi->fsKind);
            if (!pc) return KX_ERR_NO_MEMORY;
            AddPCToList(pc);
        }
    return KX_OK;
}

KXRESULT KXBatchMgrBuild::WriteBatchList(const char* path) {
    u32 attributes = 0;
    if (kxFileGetAttributes(path, &attributes, nullptr) == 0 && (attributes & DOS_ATTRIBUTE_HIDDEN))
        kxFileSetAttributes(path, attributes & ~DOS_ATTRIBUTE_HIDDEN, nullptr);
    KXRESULT r = ntUncompressFile(path);
    // An open error is let through, since there need not be an old file yet.
    if (r != KX_OK && r != KX_ERR_FILE_OPEN) return r;

    lists.rebootNeeded = nt2ndRebootNeeded() ? 1 : 0;
    if (lists.rebootNeeded) {
        char dir[BATCH_WINDIR_MAX + 1] = {};
        UINT n = GetWindowsDirectoryA(dir, sizeof dir);
        // The call gives 0 on failure and the size it needs when the buffer is too short; in both
        // cases the directory is recorded as empty.
        if (n == 0 || n > BATCH_WINDIR_MAX) dir[0] = '\0';
        std::memcpy(lists.windowsDir, dir, sizeof dir);
    }
    // The new file replaces the old one only when it is complete: a file cut
    // at a line end would still parse and run a shortened list.
    r = kxWriteBatchFile(path, [this](KXBatchFile* file) { return kxWriteBatchLists(file, &lists); });
    if (r != KX_OK) return r;  // the owner empties the builder when Apply fails
    PurgeLists();
    return ntUncompressFile(path);
}

KXRESULT KXBatchMgrBuild::Commit(int* changed) {
    if (changed) *changed = 0;
    if (!HasOperations()) return KX_OK;
    if (KXRESULT r = AddPrefsOp()) return r;
    if (KXRESULT r = BuildDiskConfig()) return r;
    if (KXRESULT r = BuildPartitionConfig()) return r;

    char dir[BATCH_WINDIR_MAX + 1] = {};
    if (GetWindowsDirectoryA(dir, sizeof dir) > 0) {
        // The first character of the path is the drive letter, C for C:\WINNT. If no partition has
        // it, the Windows fields keep the values they had.
        if (partition_info_tag* win = kxFindPartFromDL(dir[0])) {
            lists.windowsDisk = win->disk ? win->disk->diskNumber : 0;
            lists.windowsStart = win->startSector;
            lists.windowsCount = win->sectorCount;
        }
    }
    // Has to be passed on before WriteBatchList, which asks the system layer for the flag, and
    // kept in a local because that call also empties the lists.
    int boot = IsRebootNeeded() ? 1 : 0;
    ntSet2ndRebootNeededFlag(boot);

    char path[KX_BATCH_NAME_SIZE];
    GetBatchFileName(path);
    if (!path[0]) return KX_ERR_BATCH_CREATE;
    if (KXRESULT r = WriteBatchList(path)) return r;
    // Nothing has run yet on this path, so changed stays at 0.
    if (boot) return kxBootAndProcessBatch(path, nullptr);

    KXBatchMgrExec exec;
    KXRESULT r = exec.ReadBatchList(path);
    // A list that was not read to its end must not run, so whatever was read is dropped.
    if (r == KX_OK) r = exec.ExecuteList();
    else exec.PurgeLists();
    // Passed on after a failed run too, because operations before the failing one may already have
    // changed something.
    if (changed) *changed = static_cast<int>(exec.changed);
    return r;
}
