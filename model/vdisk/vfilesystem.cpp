// The file-system view: sizes from the engine or the estimates, labels,
// letters, and the engine's check and information for partitions on disk.
#include "vmodel/vfilesystem.h"

#include <algorithm>
#include <cstring>

#include "core/kxdebug.h"
#include "core/legalops.h"
#include "core/ntlayer.h"
#include "core/uibridge.h"
#include "core/prefs.h"
#include "fat/fat_layout.h"
#include "vmodel/estimates.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vlimits.h"
#include "vmodel/vpartition.h"
#include "win32/system.h"


// Holds what the model knows about the contents of one partition, namely used and free sectors,
// file count, label and drive letter, and turns user actions into queued operations. Init fills
// the sizes from a disk record or an estimate, and UpdateForSize shifts them when a planned edit
// changes the size. The queued actions take the partition's identity before they change the model,
// then hand the operation and that identity to the engine. Check and information calls go to the
// engine when the partition has a record in pi, and otherwise work from the model alone.
VFileSystem::VFileSystem(VPartition* owner, char letter, u8 fsCode)
    : partition(owner), initialLetter(letter), currentLetter(letter), code(fsCode) {}

VFileSystem::~VFileSystem() = default;

// Gives the sectors the file system needs for itself at this size. Kinds without an estimate, FAT
// among them, give 0.
u32 VFileSystem::Estimate(u32 size) const {
    switch (code) {
    case FS_NTFS: return ntfsEstimateFormatSects(size, 0, fileCount);
    case FS_HPFS: return HpfsBandOverheadSects(size, fileCount);
    case FS_EXT2: {
        u32 used = ext2CalcGroupLayout(size, 0, fileCount);
        // The all-ones result is no sector count, so the whole partition is then taken as used.
        return used == 0xFFFFFFFFu ? size : used;
    }
    case FS_LINUX_SWAP: return 8;
    default: return 0;
    }
}

KXRESULT VFileSystem::Init(partition_info_tag* record) {
    const u32 size = partition->Size();
    if (record) {
        bool measurable = code != FS_FREE && code != FS_EXTENDED && code != FS_UNKNOWN;
        // Sizes nobody measured yet are asked of the engine once.
        if (measurable && record->usedSectors == 0 && record->freeSectors == 0) kxQueryPartFreeSects(record);
        // Used is clamped first and free then gets at most what is left, so the sum cannot exceed
        // the size. A record with 1200 used on 1000 sectors gives 1000 used and 0 free.
        usedSectors = std::min(record->usedSectors, size);
        freeSectors = std::min(record->freeSectors, size - usedSectors);
        fileCount = record->fileEstimate;
        serialNumber = record->serialNumber;
        return KX_OK;
    }
    // Without a record, these kinds start with just their own overhead in use. Kinds named in
    // neither branch keep the values they have.
    if (code == FS_NTFS || code == FS_HPFS || code == FS_EXT2 || code == FS_LINUX_SWAP) {
        usedSectors = std::min(Estimate(size), size);
        freeSectors = size - usedSectors;
        fileCount = 0;
        serialNumber = 0;
    } else if (code == FS_UNFORMATTED) {
        usedSectors = 0;
        freeSectors = size;
    }
    return KX_OK;
}

KXRESULT VFileSystem::Check() {
    KXRESULT r = KX_OK;
    if (partition->pi) r = enCheck(partition->pi, code == FS_HPFS ? 2 : 0);
    // The full bar is sent whatever the result, even if the check failed or there was no record to
    // check.
    if (ui) {
        progress_info_tag done{};
        done.overall = 100;
        ui->Progress(&done, UI_PROGRESS_REDRAW);
    }
    return r;
}

KXRESULT VFileSystem::InheritFrom(VFileSystem* old) {
    // A conversion keeps the data: what was used stays used.
    fileCount = old->fileCount;
    serialNumber = old->serialNumber;
    // The used count set for the new file system is the lower limit: if the old one used 3000 and
    // the new one needs 4000, 4000 is kept.
    SetUsedSectors(std::max(old->usedSectors, usedSectors));
    return KX_OK;
}

KXRESULT VFileSystem::RetestBadSectors() {
    VEngine* engine = partition->Engine();
    VIdentity identity = engine->TakeIdentity(partition);
    return engine->Queued(engine->Builder()->AddBadSectorRetestOp(partition, identity.id), identity);
}

KXRESULT VFileSystem::ChangeDriveLetter(VLimits* limits) {
    char dir[260] = {};
    // Clearing bit 0x20 folds ASCII letters to upper case. The no-letter mark '*' turns into 0x0A,
    // which matches no drive letter.
    char upper = static_cast<char>(currentLetter & ~0x20);
    if (GetWindowsDirectoryA(dir, sizeof dir) > 0 && upper == static_cast<char>(dir[0] & ~0x20)) {
        // Without a user interface the answer counts as OK. A refusal returns before the model or
        // the queue has been touched.
        int answer = ui ? ui->YesNo(VS_WARNING_CAPTION_2, VS_WINDOWS_LETTER, 0, UI_ICON_QUESTION) : UI_ANSWER_OK;
        if (answer != UI_ANSWER_OK) return VM_ERR_CANCELLED;
    }
    VEngine* engine = partition->Engine();
    VIdentity identity = engine->TakeIdentity(partition);
    // The old letter is released before the new one is set, and the identity above is taken before
    // both.
    engine->ReleaseDriveLetter(currentLetter, this);
    engine->SetDriveLetter(partition, limits->GetDriveLetter());
    return engine->Queued(engine->Builder()->AddChangeDriveLetterOp(partition, identity.id), identity);
}

KXRESULT VFileSystem::SetVolumeLabel(const char* text, u32 length, u32 labelType) {
    // A null label is no request at all and queues nothing, while an empty string still queues an
    // operation.
    if (!text) return KX_OK;
    dprintf("VFileSystem::SetVolumeLabel begin...\n");
    VEngine* engine = partition->Engine();
    VIdentity identity = engine->TakeIdentity(partition);
    SetVolLabel(text, length, labelType);
    KXRESULT r = engine->Queued(engine->Builder()->AddSetVolLabelOp(partition, identity.id), identity);
    dprintf("VFileSystem::SetVolumeLabel end return code = %lu.\n", static_cast<unsigned long>(r));
    return r;
}

void VFileSystem::SetVolLabel(const char* text, u32 length, u32 labelType) {
    dprintf("VFileSystem::SetVolLabel begin...\n");
    if (!text) return;
    label = vollabel__tag{};
    // The copy stops at the given length, at 255 bytes or at the terminator, whichever comes
    // first, so a length of 20 with "DATA" stores 4 bytes.
    u32 n = std::min<u32>({length, 255u, static_cast<u32>(strnlen(text, 256))});
    std::memcpy(label.text, text, n);
    label.text[n] = '\0';
    label.length = n;
    label.type = labelType;
    dprintf("VFileSystem::SetVolLabel end.\n");
}

int VFileSystem::GetVolumeLabel(char* buffer, u32 size, int, void* lengthOut) {
    u32 n = static_cast<u32>(strnlen(label.text, sizeof label.text));
    // This must come before size - 1, which would wrap. A buffer of 5 bytes gets "BACK" from
    // "BACKUP", and the length reported is the cut one, 4.
    if (size == 0) return 0;
    if (n >= size) n = size - 1;
    std::memcpy(buffer, label.text, n);
    buffer[n] = '\0';
    if (lengthOut) *static_cast<u32*>(lengthOut) = n;
    return 0;
}

KXRESULT VFileSystem::UpdateForSize(VLimits* limits, u32 oldSize) {
    const u32 size = limits->size;
    if (size == oldSize) return KX_OK;
    if (code == FS_NTFS || code == FS_HPFS || code == FS_EXT2) {
        // The data stays and just the overhead changes: 5000 used with an estimate going from 900
        // to 700 becomes 4800. The sum is signed because shrinking can take it below zero before
        // the clamp.
        s64 used = s64{usedSectors} + Estimate(size) - Estimate(oldSize);
        usedSectors = static_cast<u32>(std::clamp<s64>(used, 0, size));
        freeSectors = size - usedSectors;
    } else if (code == FS_LINUX_SWAP) {
        usedSectors = std::min(usedSectors, size);
        freeSectors = size - usedSectors;
    } else if (code == FS_UNFORMATTED) {
        freeSectors = size;
    }
    return KX_OK;
}

VLimits* VFileSystem::GetLimits(int, int mode) {
    // Mode 0 leaves the choice to the partition: free space is planned as new, the rest as a
    // change. The result is null when memory runs out.
    if (mode == 0) mode = partition->IsFree() ? VLIM_NEW : VLIM_CHANGE;
    auto* limits = new (std::nothrow) VLimits(partition, static_cast<u32>(mode));
    if (limits) limits->Compute();
    return limits;
}

u32 VFileSystem::GetMinSize(u8 fsCode) const {
    switch (fsCode) {
    case FS_NTFS: return VM_NTFS_MIN;
    case FS_LINUX_SWAP: return VM_SWAP_MIN;
    case FS_FAT32: return VM_FAT32_MIN;
    default: return partition->GetCylinderRemainder();
    }
}

bool VAllow64KClusters() {
    // The preferences of the user interface go before the global ones. With neither, 64 KB
    // clusters are off.
    PREFERENCES* prefs = ui && ui->preferences ? ui->preferences : gPrefs;
    return prefs && prefs->GetAllow64KClusters();
}

u32 VFileSystem::GetMaxSize(u8 fsCode) const {
    switch (fsCode) {
    case FS_FAT: return VAllow64KClusters() ? VM_FAT_MAX_64K : VM_FAT_MAX;
    case FS_LINUX_SWAP: return VM_SWAP_MAX;
    case FS_FAT32: return VM_FAT32_MAX;
    default: return VM_NO_LIMIT;
    }
}

int VFileSystem::SizeFitsType(u8 fsCode) {
    const u32 size = partition->Size();
    switch (fsCode) {
    case FS_FAT: case FS_NTFS: case FS_HPFS: case FS_EXT2: case FS_FAT32:
        return GetMinSize(fsCode) <= size && size <= GetMaxSize(fsCode);
    case FS_LINUX_SWAP:
        // The swap maximum is rounded up to a cylinder, so a partition that exceeds it only
        // through that rounding still fits.
        return GetMinSize(fsCode) <= size &&
               size <= partition->Drive()->AlignSpan(partition->GetCylinderRemainder(), GetMaxSize(fsCode), VALIGN_UP);
    default:
        return 0;
    }
}

int VFileSystem::CanCheckNative() {
    partition_info_tag* pi = partition->pi;
    if (!pi || partition->isVirtual || currentLetter == '*' || code == FS_UNFORMATTED) return 0;
    // The letter in the record must equal the one in the model, so a letter change still waiting
    // in the queue rules the native check out.
    return pi->driveLetter == currentLetter && partition->IsVisibleToOS(0);
}

int VFileSystem::CanChgDriveLetter() {
    VEngine* engine = partition->Engine();
    const u8 t = partition->Type();
    if (partition->Drive()->IsReadOnly() || !engine->OSCanMount(t, code) || t == 0x86 || t == 0x87) return 0;
    u8 table[26];
    engine->GetAvailableDriveLetters(table, partition, nullptr);
    // Index 0 is A, so the search starts at C; a free A or B does not count.
    for (int i = 2; i < 26; ++i)
        if (table[i]) return 1;
    return 0;
}

KXRESULT VFileSystem::GetErrorCode() const {
    // For an unreadable disk the tableSector field of the record carries the error code.
    return code == FS_UNREADABLE_DISK && partition->pi ? static_cast<KXRESULT>(partition->pi->tableSector) : KX_OK;
}

KXRESULT VFileSystem::GetPartitionInfo(fs_info_tag* info) {
    if (partition->pi) return enInfo(partition->pi, info);
    *info = fs_info_tag{};
    fs_info_head_tag& h = info->head;
    const VDrive* d = partition->Drive();
    h.firstSector = partition->Start();
    // The last sector is inclusive. An empty partition reports its start, since subtracting 1 from
    // size 0 would wrap.
    h.lastSector = partition->Start() + (partition->Size() ? partition->Size() - 1 : 0);
    const u32 heads = d->geometry.heads, spt = d->geometry.sectorsPerTrack;
    if (KXRESULT r = kxLog2Chs(h.firstSector, heads, spt, &h.startCylinder, &h.startHead, &h.startSector)) return r;
    if (KXRESULT r = kxLog2Chs(h.lastSector, heads, spt, &h.endCylinder, &h.endHead, &h.endSector)) return r;
    h.sectors = partition->Size();
    h.diskCylinders = d->geometry.cylinders;
    h.diskHeads = d->geometry.heads;
    h.diskSectorsPerTrack = d->geometry.sectorsPerTrack;
    return KX_OK;
}

KXRESULT VFileSystem::GetCheckInfo(check_info_tag* info, u32 argument) {
    if (partition->pi) return enInfoCheck(partition->pi, info, argument);
    std::memset(static_cast<void*>(info), 0, sizeof *info);
    return KX_OK;
}

u8 VFileSystem::GetPartitionType() {
    // The same flag is passed twice because the partition has just one end here; VLimits passes
    // the planned and the current end separately.
    const bool beyond = partition->End() > partition->Drive()->below1024;
    const u8 t = VTypeFor(code, partition->Size(), partition->Kind() == VPART_PRIMARY, beyond, beyond,
                          GetMaxSize(FS_FAT));
    // A kind the model cannot name keeps the type byte it has.
    if (t == 0) return partition->Type();
    return partition->IsHidden() && VHiddenForm(t) != 0x3D ? VHiddenForm(t) : t;
}

void VFileSystem::CopySizesFrom(VFileSystem* other) {
    fileCount = other->fileCount;
    serialNumber = other->serialNumber;
    SetUsedSectors(other->usedSectors);
}

void VFileSystem::SetUsedSectors(u32 used) {
    const u32 size = partition->Size();
    // Free is derived from the clamped used count, so both add up to the partition size.
    usedSectors = std::min(used, size);
    freeSectors = size - usedSectors;
}
