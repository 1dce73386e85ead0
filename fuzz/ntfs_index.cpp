// The root directory's $I30 index: every name of the base and names that
// are not there looked up through the file services and through the index
// itself, then a file created in it and deleted again, which inserts into
// and removes from the index. The input is sector records over the base
// volume (support/ntfs_disk.h); its seeds hold the root's record and index
// buffers. Writes stay inside the volume.
#include "ntfs_disk.h"

#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_index.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

#include <string>
#include <vector>

namespace {

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::NtfsBase* base = nullptr;
    fuzz::EngineDisk& e = fuzz::start_ntfs(&base);
    if (partition_info_tag* pi = fuzz::lay_ntfs_disk(e, {data, size})) {
        NTFS_VOLUME v(pi);
        if (v.Init(0, 0, 0) == KX_OK) {
            std::vector<std::string> names = base->names;
            for (const char* other : {"$MFT", "$Volume", "absent.txt", "A file with a longer name 99.txt", "zzzz"})
                names.push_back(other);
            u32 record = 0, parent = 0;
            for (const std::string& name : names) v.FindFile(name.c_str(), &record, &parent);
            NTFS_FRS* root = nullptr;
            if (v.OpenFrs(FRS_ROOT, FRS_MODE_IN_USE, &root) == KX_OK) {
                NTFS_INDEX* index = nullptr;
                if (root->OpenIndex(INDEX_MODE_OPEN, &index) == KX_OK) {
                    u8* entry = nullptr;
                    for (const std::string& name : names) {
                        const std::u16string w = Wide(name);
                        index->FindEntry(static_cast<u32>(w.size()), w.data(), &entry);
                        index->FindInsertionLocation(static_cast<u32>(w.size()), w.data(), &entry);
                    }
                }
                root->CloseIndex(&index);
                v.CloseFrs(&root);
            }
            if (v.NtfsCreateFile("A new file.txt", 0x20, &record, &parent) == KX_OK &&
                v.DeleteFrsFromIndexes(record) == KX_OK)
                v.DeleteFrs(record);
        }
    }
    e.require_writes_within(fuzz::kNtfsStart, fuzz::kNtfsSectors);
    e.reset();
    return 0;
}
