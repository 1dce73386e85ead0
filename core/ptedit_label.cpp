/*
 * Writes a volume label and then sets the label in the in-memory record. kxSetVolumeLabel opens
 * the partition, picks a routine by file system kind and closes the handle whatever the result.
 * The HPFS label is patched into the boot sector directly, while ext2 and NTFS labels go through
 * service calls that may be absent. A null text stands for no label.
 */
#include <cstring>

#include "core/codepage.h"
#include "core/fsservices.h"
#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxpartedit.h"
#include "ptedit_util.h"

using namespace ptedit;

namespace {

constexpr u32 kHpfsLabelOffset = 43;
// The field covers bytes 43 to 53 of the sector.
constexpr u32 kHpfsLabelLen = 11;
constexpr u32 kExt2LabelLen = 16;
// $VOLUME_NAME holds at most 128 UTF-16 units.
constexpr u32 kNtfsLabelLen = 128;

KXRESULT LabelHpfs(partition_info_tag* pi, u32 handle, const char* text) {
    SectorBuf buf;
    if (!buf) return KX_ERR_NO_SECTOR_BUFFER;
    // The sector is read first so that writing it back changes only the label field.
    if (KXRESULT r = kxLogRead(handle, 0, buf.get(), 1)) return r;
    // Stored as the format stores it and the HPFS label rules want it: OEM
    // characters in upper case, padded with blanks.
    u8* field = buf.get() + kHpfsLabelOffset;
    kxStoreOemLabel(field, kHpfsLabelLen, text);
    if (KXRESULT r = kxLogWrite(handle, 0, buf.get(), 1)) return r;
    // The record shows what the disk now holds, as the next read of it will.
    kxSetRecordLabelFromOem(pi, field, kHpfsLabelLen);
    return KX_OK;
}

KXRESULT LabelExt2(partition_info_tag* pi, const char* text) {
    char name[kExt2LabelLen + 1] = {};
    // At most 16 of the 17 zeroed bytes are filled, so the name stays terminated.
    if (text) cpcvt(CP_KX_LATIN1, name, CP_KX_ANSI, text, kExt2LabelLen);
    const FS_SERVICE_CALLS& calls = kxFsServiceCalls();
    if (!calls.ext2SetVolLabel) return KX_ERR_NOT_SUPPORTED;
    if (KXRESULT r = calls.ext2SetVolLabel(pi, text ? name : nullptr)) return r;
    kxSetRecordLabel(pi, text, kExt2LabelLen);
    return KX_OK;
}

KXRESULT LabelNtfs(partition_info_tag* pi, const char* text) {
    char16_t name[kNtfsLabelLen + 1] = {};
    // The limit is in bytes: 128 units of 2 bytes are 256, which leaves the last zeroed unit as
    // terminator.
    if (text) cpcvt(CP_KX_UCS2, name, CP_KX_ANSI, text, kNtfsLabelLen * sizeof(char16_t));
    const FS_SERVICE_CALLS& calls = kxFsServiceCalls();
    if (!calls.ntfsSetVolLabel) return KX_ERR_NOT_SUPPORTED;
    if (KXRESULT r = calls.ntfsSetVolLabel(pi, text ? name : nullptr)) return r;
    kxSetRecordLabel(pi, text, kNtfsLabelLen);
    return KX_OK;
}

}  // namespace

// At most the field less its terminator.
void kxSetRecordLabel(partition_info_tag* pi, const char* text, u32 maxLen) {
    std::size_t n = text ? strnlen(text, maxLen) : 0;
    if (n > sizeof pi->label - 1) n = sizeof pi->label - 1;
    // memcpy needs a valid pointer even for zero bytes, hence the empty string for null.
    std::memcpy(pi->label, text ? text : "", n);
    pi->label[n] = '\0';
}

void kxStoreOemLabel(u8* field, u32 len, const char* text) {
    // Blanks go in first, so a null or short text leaves the rest of the field padded.
    std::memset(field, ' ', len);
    if (!text) return;
    char oem[256] = {};
    if (len > sizeof oem - 1) len = sizeof oem - 1;
    cpcvt(CP_KX_OEM, oem, CP_KX_ANSI, text, len);
    // Upper-casing comes after the conversion because it works on OEM codes: ANSI 0xE9 becomes
    // 0x82 and then 0x90.
    for (u32 i = 0; i < len && oem[i]; ++i) field[i] = static_cast<u8>(cptoupper(CP_KX_OEM, static_cast<u8>(oem[i])));
}

void kxSetRecordLabelFromOem(partition_info_tag* pi, const u8* field, u32 len) {
    if (len > sizeof pi->label - 1) len = sizeof pi->label - 1;
    std::memset(pi->label, 0, sizeof pi->label);
    cpcvt(CP_KX_ANSI, pi->label, CP_KX_OEM, field, len);
    // Trimming runs from the end, so blanks inside a label survive.
    for (u32 n = len; n > 0 && (pi->label[n - 1] == ' ' || pi->label[n - 1] == '\0'); --n) pi->label[n - 1] = '\0';
}

KXRESULT kxSetVolumeLabel(partition_info_tag* pi, const char* text) {
    dprintf("\nkxSetVolumeLabel ...");
    u32 handle = 0;
    KXRESULT r = kxLogOpen(pi, &handle);
    if (r == KX_OK) {
        switch (pi->fsKind) {
        case FS_HPFS: r = LabelHpfs(pi, handle, text); break;
        case FS_EXT2: r = LabelExt2(pi, text); break;
        // Waits for the FAT volume, which writes the boot-sector label and the
        // root directory's volume entry.
        case FS_FAT:
        case FS_FAT32: r = KX_ERR_NOT_SUPPORTED; break;
        case FS_NTFS: r = LabelNtfs(pi, text); break;
        default: r = KX_ERR_NOT_SUPPORTED; break;
        }
        kxLogClose(handle);
    }
    dprintf("\nkxSetVolumeLabel complete (kxRet == %lu)", static_cast<unsigned long>(r));
    return r;
}
