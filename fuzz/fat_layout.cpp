// A FAT layout change (size, cluster size, FAT type, root capacity) on a
// small volume, as a queued resize runs it: the volume is checked first and
// changed only when the check finds nothing; a change that succeeds must
// leave a volume the check again finds clean, with every write inside the
// old or the new extent of the partition.
//
// Input: 4 bytes of the target (cluster size as a power of two of sectors,
// FAT type 1 to 3 with 0 meaning "as it is", root capacity in units of 16
// entries, the new size in quarters of the partition less one, rounded up to
// a cylinder: 3 keeps it, 7 doubles it), then the volume's sectors
// (support/sectors.h).
#include "fat_disk.h"

#include "core/kxerrormgr.h"
#include "core/limits.h"
#include "engine/enapi.h"
#include "fat/fat_volume.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::size_t kTargetBytes = 4;

bool CheckedClean(partition_info_tag* pi, FAT_VOLUME& v) {
    u32 before = G_pErrorList->GetUnfixedCount();
    return kxCheckFs(pi, &v, 0) == KX_OK && G_pErrorList->GetUnfixedCount() == before;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kTargetBytes) return 0;
    fuzz::EngineDisk& e = fuzz::EngineDisk::start(fuzz::kFatCylinders);
    // The partition type and the system's notice of the new layout come from the engine above.
    static const bool linked = (enLinkEngineCalls(), true);
    (void)linked;
    fuzz::FatDisk d = fuzz::lay_fat_disk(e, {data + kTargetBytes, size - kTargetBytes});
    std::uint64_t lastWritable = fuzz::kFatStart + std::uint64_t{d.sectors};
    if (d.pi) {
        G_pErrorList->SetupErrorList(100, 1, KX_SEV_ERROR);
        FAT_VOLUME v(d.pi);
        if (CheckedClean(d.pi, v) && (v.vars || v.Init() == KX_OK)) {
            const u32 clusterBytes = 512u << (data[0] % 8);
            const u8 type = data[1] % 4;
            const u32 root = 16u * data[2];
            // The new end on a cylinder boundary, as the resize requires.
            const u64 quarters = data[3] % 8 + 1, cyl = fuzz::kCylinderSectors;
            const u64 end = (fuzz::kFatStart + d.sectors * quarters / 4 + cyl - 1) / cyl * cyl;
            const u64 wanted = std::clamp<u64>(end - fuzz::kFatStart, 1, e.sectors() - fuzz::kFatStart);
            lastWritable = std::max<std::uint64_t>(lastWritable, fuzz::kFatStart + wanted);
            FAT_LIMITS limits;
            limits.InitLimitsForBatch(fuzz::kFatStart, static_cast<u32>(wanted));
            limits.InitFATLimitsForBatch(clusterBytes, type ? type : limits.GetFatType(), root);
            int r = v.ChangeGeometry(&limits, 0);
            // As the resize does: the same volume, checked again.
            if (r == KX_OK) {
                if (!CheckedClean(d.pi, v)) {
                    std::fprintf(stderr, "fat_layout: the volume is no longer clean after a layout change that succeeded\n");
                    std::abort();
                }
            }
        }
    }
    e.require_writes_within(fuzz::kFatStart, lastWritable - fuzz::kFatStart);
    e.reset();
    return 0;
}
