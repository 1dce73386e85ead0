// An NTFS volume opened the way every operation opens it: boot sector,
// $MFT and its bitmap, the volume bitmap, $Volume; then the label, the
// free-cluster and record estimates, every file of the base looked up by
// name and read to its end, and names that are not there. The input is
// sector records over the base volume (support/ntfs_disk.h). Nothing of
// this may write.
#include "ntfs_disk.h"

#include "ntfs/ntfs_estimate.h"
#include "ntfs/ntfs_volume.h"

#include <string>
#include <vector>

namespace {

constexpr u32 kBytesRead = 64 * 1024;

void ReadFiles(NTFS_VOLUME& v, const std::vector<std::string>& names) {
    std::vector<u8> buf(kBytesRead);
    for (const std::string& name : names) {
        NTFS_FILE_TAG* f = nullptr;
        if (v.OpenFile(name.c_str(), &f) != KX_OK) continue;
        const u32 size = v.GetFileSize(f);
        v.Read(f, buf.data(), size < kBytesRead ? size : kBytesRead);
        v.CloseFile(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::NtfsBase* base = nullptr;
    fuzz::EngineDisk& e = fuzz::start_ntfs(&base);
    if (partition_info_tag* pi = fuzz::lay_ntfs_disk(e, {data, size})) {
        char16_t label[256] = {};
        ntfsGetVolLabel(pi, label);
        u32 files = 0, freeSectors = 0;
        ntfsEstimateFilesAndFreeSects(pi, &files, &freeSectors);
        NTFS_VOLUME v(pi);
        if (v.Init(0, 0, 0) == KX_OK) {
            VOLUME_INFORMATION_TAG info{};
            v.ReadVolumeInformation(&info);
            v.CountFreeClusts();
            std::vector<std::string> names = base->names;
            for (const char* other : {"$MFT", "$Volume", "$AttrDef", "$Bitmap", "$UpCase", "absent.txt",
                                      "resident.txt\\below", "\\grows.bin"})
                names.push_back(other);
            u32 record = 0, parent = 0;
            for (const std::string& name : names) v.FindFile(name.c_str(), &record, &parent);
            ReadFiles(v, names);
        }
    }
    e.require_writes_within(0, 0);
    e.reset();
    return 0;
}
