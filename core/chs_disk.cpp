// The CHS functions over the geometry of a disk record.
#include "core/chs.h"
#include "core/kxdisk.h"

namespace {
// A null record counts as zero geometry, so the functions below need no null check of their own:
// addresses come out as 0/0/0 and kxLog2Chs returns KX_ERR_BAD_ARGUMENT.
u32 heads(const disk_info_tag* di) { return di != nullptr ? di->heads : 0; }
u32 spt(const disk_info_tag* di) { return di != nullptr ? di->sectorsPerTrack : 0; }
}  // namespace

// The extra argument selects the overload taking heads and sectors, so this does not call itself.
// The other wrappers work the same way and add no arithmetic.
void BIOS_HSC::SetLogSect(u32 lba, const disk_info_tag* di) { SetLogSect(lba, heads(di), spt(di)); }

void BIOS_HSC::SetTableBegin(u32 lba, const disk_info_tag* di) {
    SetTableBegin(lba, heads(di), spt(di));
}

void BIOS_HSC::SetTableEnd(u32 lba, const disk_info_tag* di) { SetTableEnd(lba, heads(di), spt(di)); }

void log2chs(u32 lba, const disk_info_tag* di, u32* cyl, u32* head, u32* sect) {
    log2chs(lba, heads(di), spt(di), cyl, head, sect);
}

KXRESULT kxLog2Chs(u32 lba, const disk_info_tag* di, u16* cyl, u16* head, u16* sect) {
    return kxLog2Chs(lba, heads(di), spt(di), cyl, head, sect);
}

u32 Sect2Cyl(const disk_info_tag* di, u32 lba) { return Sect2Cyl(heads(di), spt(di), lba); }

int LargeDrivePlaceholders(u32 cyl, u32 head, u32 sect, const disk_info_tag* di, u8 type, u32 lba) {
    return LargeDrivePlaceholders(cyl, head, sect, heads(di), spt(di), type, lba);
}
