// The FAT check: the engine's integrity check (boot sector, FAT copies,
// chains, directories, sizes, lost clusters, extended attributes) as the
// check command runs it, and the flat check disk of FAT12 and FAT16. Built
// twice: fat_check declines every repair offered and must not write at all;
// fat_check_fix (FUZZ_FIXES) takes them, each kind of repair in turn, and
// may write only inside the volume. The input is the volume's sectors
// (support/sectors.h).
#include "fat_disk.h"

#include "core/kxerrormgr.h"
#include "engine/enapi.h"
#include "fat/fat_check.h"
#include "fat/fat_checkdisk.h"
#include "fat/fat_volume.h"

#ifndef FUZZ_FIXES
#define FUZZ_FIXES 0
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::EngineDisk& e = fuzz::EngineDisk::start(fuzz::kFatCylinders);
    fuzz::FatDisk d = fuzz::lay_fat_disk(e, {data, size});
    e.bridge().allowFixes = FUZZ_FIXES;
    e.bridge().turn = size ? data[size - 1] : 0;
    if (d.pi) {
        G_pErrorList->SetupErrorList(100, 30, KX_SEV_ERROR);
        {
            FAT_VOLUME v(d.pi);
            kxCheckFs(d.pi, &v, !FUZZ_FIXES);
            fat_chkdsk_tag info{};
            v.GetCheckInfo(&info);
        }
        sFATVARS vars{};
        FAT_STATS stats{};
        FatCheckDisk(d.pi, &vars, &stats, FCD_CHECK_EAS, nullptr);
    }
    if (FUZZ_FIXES)
        e.require_writes_within(fuzz::kFatStart, d.sectors);
    else
        e.require_writes_within(0, 0);
    e.reset();
    return 0;
}
