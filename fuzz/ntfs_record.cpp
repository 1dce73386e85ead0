// One NTFS file record read as the engine reads any record: its update
// sequence, header and attributes tested, the attribute list loaded, every
// attribute opened by its header, its run list built and its value read
// (a bounded part of it), and a directory's index searched. The input is a
// 2-byte record number (of the base's records) and the record's image,
// which the harness protects with its update sequence when the header
// places one (support/ntfs_disk.h). Nothing of this may write.
#include "ntfs_disk.h"

#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_index.h"
#include "ntfs/ntfs_volume.h"

#include <vector>

namespace {

constexpr u32 kMostAttributes = 64, kBytesRead = 16 * 1024;

void ReadAttributes(NTFS_FRS* frs) {
    std::vector<u8> buf(kBytesRead);
    u8* h = nullptr;
    u32 n = 0;
    for (int r = frs->GetFirstAttr(&h); r == KX_OK && n < kMostAttributes; r = frs->GetNextAttr(&h), ++n) {
        if (kxGetLe32(h) == 0xFFFFFFFFu) break;
        NTFS_ATTRIBUTE* a = nullptr;
        if (frs->OpenAttributeByHeader(h, &a) != KX_OK) continue;
        if (a->IsNonResident()) {
            const u64 size = a->GetDataSize();
            a->ReadData(0, buf.data(), static_cast<u32>(size < kBytesRead ? size : kBytesRead));
            NTFS_RUN_INFO info{};
            a->FindRun(0, &info);
        } else {
            u32 length = 0;
            a->GetResidentAttrData(&length);
        }
        frs->CloseAttribute(&a);
    }
    // The list's entries walked to their end, as every extent lookup walks them.
    if (frs->GetAttributeList() == KX_OK) {
        u8* e = nullptr;
        n = 0;
        for (int r = frs->GetFirstAttrListEntry(&e); r == KX_OK && n < 1024; r = frs->GetNextAttrListEntry(&e)) ++n;
    }
}

void SearchIndex(NTFS_FRS* frs) {
    NTFS_INDEX* index = nullptr;
    if (frs->OpenIndex(INDEX_MODE_OPEN, &index) == KX_OK) {
        u8* entry = nullptr;
        for (const char16_t* name : {u"resident.txt", u"zzz", u"A", u"$MFT"})
            index->FindEntry(ntfsStrLen16(name), name, &entry);
    }
    frs->CloseIndex(&index);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const fuzz::NtfsBase* base = nullptr;
    fuzz::EngineDisk& e = fuzz::start_ntfs(&base);
    const std::uint32_t number = kxGetLe16(data) % base->recordSectors.size();
    partition_info_tag* pi = fuzz::read_ntfs_disk(e);
    if (pi) {
        fuzz::put_record(e, *base, number, {data + 2, size - 2});
        NTFS_VOLUME v(pi);
        if (v.Init(0, 0, 0) == KX_OK) {
            NTFS_FRS* frs = nullptr;
            if (v.OpenFrs(number, FRS_MODE_READ, &frs) == KX_OK) {
                ReadAttributes(frs);
                SearchIndex(frs);
                v.CloseFrs(&frs);
            }
        }
    }
    e.require_writes_within(0, 0);
    e.reset();
    return 0;
}
