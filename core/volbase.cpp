#include "core/volbase.h"

#include <new>

#include "core/kxhandle.h"
#include "core/kxle.h"
#include "core/kxmem.h"

namespace {

// Sector 0 holds a boot sector with a BIOS parameter block: the signature
// and a sector size a boot sector can have.
bool HasBootSector(const u8* s) {
    u16 bytesPerSector = kxGetLe16(s + 11);
    return kxGetLe16(s + PT_SIGNATURE_OFFSET) == PT_SIGNATURE &&
           (bytesPerSector == 512 || bytesPerSector == 1024 || bytesPerSector == 2048 || bytesPerSector == 4096);
}

}  // namespace

VOLUME_BASE::VOLUME_BASE(partition_info_tag* pi) {
    if (!pi || pi->volume) return;
    SetPi(pi);
    ownsLink = 1;
}

VOLUME_BASE::~VOLUME_BASE() {
    if (handle != VOL_NO_HANDLE) kxLogClose(handle);
    handle = VOL_NO_HANDLE;
    DropStateMap();
    Detach();
}

void VOLUME_BASE::DropStateMap() {
    delete stateMap;
    stateMap = nullptr;
}

// Only this volume's own link is cleared: a record another volume has taken
// since keeps that volume.
void VOLUME_BASE::Detach() {
    if (partition && partition->volume == this) partition->volume = nullptr;
}

void VOLUME_BASE::SetPi(partition_info_tag* pi) {
    if (handle != VOL_NO_HANDLE) kxLogClose(handle);
    // The record left behind must not point at this volume once it is gone.
    Detach();
    partition = pi;
    handle = VOL_NO_HANDLE;
    locked = 0;
    if (!pi) return;
    pi->volume = this;
    u32 h = VOL_NO_HANDLE;
    if (kxLogOpen(pi, &h) == KX_OK) handle = h;
}

int VOLUME_BASE::Lock() {
    int r = static_cast<int>(kxLogLock(handle));
    if (r == KX_OK) locked = 1;
    return r;
}

int VOLUME_BASE::Unlock(u32 quarantine) {
    if (!locked) return KX_OK;
    locked = 0;
    return static_cast<int>(kxLogUnlock(handle, quarantine));
}

int VOLUME_BASE::Init() { return ownsLink ? KX_OK : KX_ERR_VOLUME_IN_USE; }

int VOLUME_BASE::UnInit() {
    DropStateMap();
    Detach();
    return KX_OK;
}

int VOLUME_BASE::AddBadSectors(BAD_SECT_LIST*) { return KX_OK; }
int VOLUME_BASE::ClearBadSectors() { return KX_OK; }
int VOLUME_BASE::EndMove(BAD_SECT_LIST*) { return KX_OK; }
int VOLUME_BASE::AssignSerialNumber(u32) { return KX_OK; }
int VOLUME_BASE::SetDriveGeometry(u16, u16) { return KX_OK; }
int VOLUME_BASE::GetBadSectorList(BAD_SECT_LIST**) { return KX_OK; }

int VOLUME_BASE::GetVolLabel(char* label) {
    if (label) label[0] = '\0';
    return KX_OK;
}

// Every block counts as used: a file system the engine does not know is
// moved whole, one sector per block.
int VOLUME_BASE::GenerateBitmap(STATE_MAP** map, u32* blockSize, u32* blocks, u32, u32* count) {
    if (!partition || !map || !blockSize || !blocks) return KX_ERR_BAD_ARGUMENT;
    u32 n = partition->fsKind == FS_UNFORMATTED ? 1 : partition->savedCount;
    if (count) *count = n;
    DropStateMap();
    STATE_MAP* m = new (std::nothrow) STATE_MAP;
    if (!m) return KX_ERR_NO_MEMORY;
    if (m->Init(n, 1) != KX_OK) {
        delete m;
        return KX_ERR_NO_MEMORY;
    }
    stateMap = m;
    *map = m;
    *blockSize = 1;
    *blocks = n;
    return KX_OK;
}

int VOLUME_BASE::BeginMove(STATE_MAP** map, BAD_SECT_LIST* bad, partition_info_tag*, u32* blockSize, u32* blocks) {
    if (bad && bad->GetCount() > 0) return KX_ERR_BAD_SECTOR_IN_AREA;
    return GenerateBitmap(map, blockSize, blocks, 3, nullptr);
}

u32 kxHiddenSectors(const partition_info_tag* pi) {
    if (!kxIsLogical(pi)) return pi->startSector;
    // The distance from the extended boot record that holds the entry.
    const disk_info_tag* di = pi->disk;
    bool tableBelow = pi->tableSector != PI_NO_TABLE_SECTOR && pi->tableSector < pi->startSector;
    return tableBelow ? pi->startSector - pi->tableSector : (di ? di->sectorsPerTrack : 0);
}

int VOLUME_BASE::UpdateHiddenSects() {
    if (!partition) return KX_ERR_BAD_ARGUMENT;
    if (partition->fsKind == FS_EXTENDED) return KX_OK;
    u8* buf = nullptr;
    if (kxGetMemory(SECTOR_SIZE, &buf) != KX_OK) return KX_ERR_NO_MEMORY;
    int r = static_cast<int>(kxLogRead(handle, 0, buf, 1));
    // A file system without a boot sector keeps its first sector as it is.
    if (r == KX_OK && HasBootSector(buf)) {
        kxPutLe32(buf + BOOT_HIDDEN_SECTORS_OFFSET, kxHiddenSectors(partition));
        r = static_cast<int>(kxLogWrite(handle, 0, buf, 1));
    }
    kxFreeMemory(&buf);
    return r;
}
