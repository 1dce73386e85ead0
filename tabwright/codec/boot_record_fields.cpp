/*
 * Lays out the tables that tell the boot-record forms where a field sits in the sector, how it is
 * shown and what its control accepts. The three builders start from the fourteen rows of
 * commonFields and append the rows of their own format; the FAT32 one also rewrites two shared
 * rows by index, so the order of the rows matters. BootRecordFields keeps the finished tables for
 * the life of the program and hands out references to them.
 */
#include "codec/boot_record.h"

namespace codec {
namespace {

using S = Shown;

// Fields 1 to 14, the same in the three forms but for NTFS's few differences.
std::vector<BootField> commonFields(bool ntfs) {
    // The values follow the order of BootField's members, and the trailing digit count is given
    // just for S::hex rows. NTFS differs in the length limits of fields 2 to 4 and in the label of
    // field 14; offsets and widths stay the same.
    return {
        {"1. Jump", "edJump", 6, true, 0, 3, S::bytes},
        {"2. OEM Name", "edName", ntfs ? 8 : 10, true, 3, 8, S::text},
        {"3. Bytes per Sector", "edBPS", ntfs ? 0 : 4, false, 11, 2, S::decimal},
        {"4. Sectors per Cluster", "edSPC", ntfs ? 0 : 4, false, 13, 1, S::decimal},
        {"5. Reserved Sectors", "edResSects", 0, false, 14, 2, S::decimal},
        {"6. Number of FATs", "edNumFats", 0, false, 16, 1, S::decimal},
        {"7. Root Dir Entries", "edRootDirEntries", 0, false, 17, 2, S::decimal},
        {"8. Total Sectors", "edTotalSects", 0, false, 19, 2, S::decimal},
        {"9. Media Descriptor", "edMediaByte", 2, true, 21, 1, S::hex, 2},
        {"10. Sectors per FAT", "edSPF", 0, false, 22, 2, S::decimal},
        {"11. Sectors per Track", "edSPT", 0, false, 24, 2, S::decimal},
        {"12. Number of Heads", "edHeads", 0, false, 26, 2, S::decimal},
        {"13. Hidden Sectors", "edHiddenSects", 0, false, 28, 4, S::decimal},
        {ntfs ? "14. Total Sectors (>32MB)" : "14. Big Total Sectors", "edBigTotalSects", 0, false, 32, 4, S::decimal},
    };
}

std::vector<BootField> fatFields() {
    std::vector<BootField> f = commonFields(false);
    // Control names recur between the kinds at other offsets: edSerialNumber is at 39 here, at 67
    // in FAT32 and at 72 in NTFS. A row must therefore be looked up together with its kind.
    f.insert(f.end(), {
        {"15. Drive ID", "edDriveId", 2, true, 36, 1, S::hexFree},
        {"16. Dirty Flag:", "edDirtyFlag", 2, true, 37, 1, S::hexFree},
        {"17. Extended Boot Sig", "edExtBootSig", 2, true, 38, 1, S::hexFree},
        {"18. Serial Number", "edSerialNumber", 8, true, 39, 4, S::hex, 8},
        {"19. Volume Name", "edVolumeName", 11, true, 43, 11, S::text},
        {"20. File System ID", "edFileSysId", 8, false, 54, 8, S::text},
        {"21. Signature", "edSignature", 4, true, 510, 2, S::hex, 4},
    });
    return f;
}

std::vector<BootField> fat32Fields() {
    std::vector<BootField> f = commonFields(false);
    // Indexes 6 and 7 are fields 7 and 8, counted from zero. A row added ahead of them in
    // commonFields would make these lines overwrite the wrong fields.
    f[6] = {"7. Reserved", "edRootDirEntries", 0, false, 17, 2, S::hex, 4};
    f[7] = {"8. Reserved", "edTotalSects", 0, false, 19, 2, S::hex, 4};
    // The FAT32 fields take bytes 36 to 63, which moves the drive ID and what follows it 28 bytes
    // on from their FAT places, such as 36 to 64 and 54 to 82.
    f.insert(f.end(), {
        {"15. Big Sectors Per FAT", "edBigSPF", 0, false, 36, 4, S::decimal},
        {"16. Extended Flags", "edExtFlags", 0, false, 40, 2, S::hex, 4},
        {"17. FS Version", "edFSVersion", 0, false, 42, 2, S::hex, 4},
        {"18. First Cluster of Root", "edRootClust", 0, false, 44, 4, S::decimal},
        {"19. FS Info Sector", "edFSInfoSect", 0, false, 48, 2, S::decimal},
        {"20. Backup Boot Sector", "edBackupBootSect", 0, false, 50, 2, S::decimal},
        {"21. Reserved", "edBigReserved", 0, false, 52, 12, S::readOnly},
        {"22. Drive ID", "edDriveId", 2, true, 64, 1, S::hexFree},
        {"23. Reserved for NT", "edDirtyFlag", 2, true, 65, 1, S::hex, 2},
        {"24. Extended Boot Sig", "edExtBootSig", 2, true, 66, 1, S::hex, 2},
        {"25. Serial Number", "edSerialNumber", 8, true, 67, 4, S::hex, 8},
        {"26. Volume Name", "edVolumeName", 11, true, 71, 11, S::text},
        {"27. File System ID", "edFileSysId", 8, false, 82, 8, S::text},
        {"28 Signature", "edSignature", 4, true, 510, 2, S::hex, 4},
    });
    return f;
}

// The 64-bit counts keep all their bits: a volume past 2 TiB, or an MFT
// placed far out, is written back as it was.
std::vector<BootField> ntfsFields() {
    std::vector<BootField> f = commonFields(true);
    // Width 8 makes fields 16 to 18 cover the full 64-bit counts.
    f.insert(f.end(), {
        {"15. Unused", "edUnused", 8, true, 36, 4, S::bytes},
        {"16. Total NTFS Sectors", "edTotalSects64", 0, false, 40, 8, S::decimal},
        {"17. MFT Start Cluster", "edMFTStart", 0, false, 48, 8, S::decimal},
        {"18. MFT Mirror Start Cluster", "edMFTMirror", 0, false, 56, 8, S::decimal},
        {"19. Clusters per FRS", "edCPFRS", 0, false, 64, 4, S::decimal},
        {"20. Clusters per Index Block", "edCPIB", 0, false, 68, 4, S::decimal},
        {"21. Serial Number", "edSerialNumber", 16, false, 72, 8, S::serial64},
        {"22. Checksum", "edChecksum", 8, false, 80, 4, S::hexFree},
        {"23. Signature", "edSignature", 4, true, 510, 2, S::hex, 4},
    });
    return f;
}

}  // namespace

const std::vector<BootField>& BootRecordFields(BootRecordKind kind) {
    // All three tables are built on the first call, whichever kind is asked for, and are not
    // changed afterwards, so a reference to a row stays valid.
    static const std::vector<BootField> fat = fatFields(), fat32 = fat32Fields(), ntfs = ntfsFields();
    switch (kind) {
    case BootRecordKind::fat: return fat;
    case BootRecordKind::fat32: return fat32;
    case BootRecordKind::ntfs: return ntfs;
    }
    // Reached just for a value outside the three enumerators, which then gets the FAT table.
    return fat;
}

}  // namespace codec
