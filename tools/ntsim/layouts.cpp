/*
 * Holds the catalogue of ready-made machines as data: disks, extended partitions and volumes,
 * measured in whole cylinders. The table is built once, on the first call of known_layouts, and
 * both the search by name and the list of names go through it. Small predicates and fs_name
 * classify the file system kinds the table uses.
 */
#include "layouts.h"

namespace ntsim {
namespace {

// One cylinder is 16065 sectors (7.8 MiB). FAT32 needs 65525 clusters, which with
// one-sector clusters takes five cylinders.
std::vector<Layout> make_layouts() {
    using F = FsKind;
    // A disk row gives its size, the extended partition if it has one, and the volumes. Ranges are
    // a first cylinder and a length: {4, 5} covers cylinders 4 to 8. Volumes that lie inside the
    // extended range are logical drives, so a changed range can turn a primary into a logical
    // drive or leave it half outside.
    std::vector<Layout> all;

    // Eight cylinders are 128520 sectors, about 63 MiB. With no volumes there is no Windows volume
    // either.
    all.push_back({"empty", "one blank 63 MB disk without a partition table", {{8, std::nullopt, {}}}});

    // DATA32 has the smallest size that works: four cylinders hold only 64260 sectors, fewer than
    // the clusters FAT32 needs.
    all.push_back({"fat",
                   "FAT16 C: with the Windows directory; a FAT32 logical drive",
                   {{8,
                     ExtendedSpec{2, 5},
                     {
                         {0, 2, F::fat16, "SYSTEM", true},
                         {2, 5, F::fat32, "DATA32"},
                     }}}});

    // On the first disk cylinders 2, 9 and 11 are free: one gap between primaries, one inside the
    // extended partition and one behind it. The hive tests build this layout and rely on its two
    // disks and on SYSTEM being the first table entry.
    all.push_back({"mixed",
                   "two disks: FAT12, FAT16, FAT32, ext2 and swap, primaries and logicals, free gaps",
                   {{12,
                     ExtendedSpec{4, 7},
                     {
                         {0, 2, F::fat16, "SYSTEM", true},
                         {3, 1, F::fat12, "TOOLS"},
                         {4, 5, F::fat32, "BIGDATA"},
                         {10, 1, F::ext2, "linux"},
                     }},
                    {10,
                     ExtendedSpec{4, 5},
                     {
                         {0, 2, F::fat16, "DATA"},
                         {2, 1, F::swap, "swap"},
                         {4, 1, F::fat12, "SMALL"},
                         {5, 2, F::ext2, "home"},
                         {8, 1, F::fat16, "ARCHIVE"},
                     }}}});

    // SYSTEM fills the first disk. On the second, the volumes leave cylinders 4 to 7, 12 and 13,
    // 16 and 17, 19 and 20, and 22 to 29 free.
    all.push_back({"linux",
                   "FAT16 C: with the Windows directory; a second disk of ext2 volumes as Linux made them then and "
                   "now, old and new swap areas, free space between them",
                   {{4, std::nullopt, {{0, 2, F::fat16, "SYSTEM", true}}},
                    {30,
                     ExtendedSpec{8, 22},
                     {
                         {0, 4, F::ext2, "old"},
                         {8, 4, F::ext2_rev1, "rev1"},
                         {14, 2, F::ext2_today, "today"},
                         {18, 1, F::swap, "swap"},
                         {21, 1, F::swap_new, "newswap"},
                     }}}});

    // DATA16 covers cylinders 5 to 11, or 112455 sectors. That leaves enough 512-byte clusters for
    // FAT32 after the file system's own tables are taken off.
    all.push_back({"handover",
                   "FAT16 C: with the Windows directory and a cylinder free behind it; a 55 MB FAT16 logical "
                   "drive, which the engine converts to FAT32 with 512-byte clusters (the windowed program "
                   "offers FAT32 from 257 MB)",
                   {{16,
                     ExtendedSpec{5, 11},
                     {
                         {0, 4, F::fat16, "SYSTEM", true},
                         {5, 7, F::fat16, "DATA16"},
                     }}}});

    // OS2DATA ends at cylinder 13, so 14 and 15 are the room to grow. make_filesystem formats it
    // as FAT16 first, and convert_to_hpfs turns it into HPFS afterwards.
    all.push_back({"hpfs",
                   "FAT16 C: with the Windows directory, a FAT16 volume to convert, an HPFS volume with files "
                   "and two free cylinders to grow into",
                   {{16,
                     std::nullopt,
                     {
                         {0, 4, F::fat16, "SYSTEM", true},
                         {4, 5, F::fat16, "FATDATA"},
                         {9, 5, F::hpfs, "OS2DATA"},
                     }}}});

    // Free are cylinder 4 outside the extended partition, and 10, 11 and 22 to 29 inside it.
    all.push_back({"crash",
                   "FAT16 C: with the Windows directory; FAT16 and FAT32 logical drives with free cylinders "
                   "between and behind them: room for every queued change of the power-cut tests",
                   {{30,
                     ExtendedSpec{5, 25},
                     {
                         {0, 4, F::fat16, "SYSTEM", true},
                         {5, 5, F::fat16, "DATA16"},
                         {12, 10, F::fat32, "DATA32"},
                     }}}});

    // On the second disk the extended partition ends at cylinder 17, so NTFSDATA at 20 is a
    // primary that lies behind the logical drives.
    all.push_back({"demo",
                   "like mixed, roomier, with an NTFS volume: the machine `make run` starts",
                   {{26,
                     ExtendedSpec{10, 14},
                     {
                         {0, 6, F::fat16, "SYSTEM", true},
                         {8, 2, F::fat12, "TOOLS"},
                         {10, 8, F::fat32, "BIGDATA"},
                         {20, 4, F::ext2, "linux"},
                     }},
                    {24,
                     ExtendedSpec{8, 10},
                     {
                         {0, 5, F::fat16, "DATA"},
                         {5, 2, F::swap, "swap"},
                         {8, 1, F::fat12, "SMALL"},
                         {9, 4, F::ext2, "home"},
                         {15, 3, F::fat16, "ARCHIVE"},
                         {20, 4, F::ntfs, "NTFSDATA"},
                     }}}});

    // The two logical drives fill the extended partition from 5 to 11. Only cylinder 4 is free.
    all.push_back({"ntfs",
                   "NTFS C: with the Windows directory; an NTFS and a FAT16 logical drive",
                   {{12,
                     ExtendedSpec{5, 7},
                     {
                         {0, 4, F::ntfs, "SYSTEM", true},
                         {5, 4, F::ntfs, "NTFSDATA"},
                         {9, 3, F::fat16, "DATA16"},
                     }}}});

    // Cylinders 8 to 15 are free, twice the length of NTFSDATA, so a copy fits without overlapping
    // it.
    all.push_back({"ntfsmove",
                   "FAT16 C: with the Windows directory, an NTFS volume with files and eight free cylinders "
                   "behind it: room to move it and copy it",
                   {{16,
                     std::nullopt,
                     {
                         {0, 4, F::fat16, "SYSTEM", true},
                         {4, 4, F::ntfs, "NTFSDATA"},
                     }}}});

    // 33 cylinders are 530145 sectors, just under 259 MiB and so above the 257 MB limit. A
    // 32-cylinder volume, at 251 MiB, would fall below it.
    all.push_back({"restart",
                   "FAT16 C: with the Windows directory and a cylinder free behind it; a 259 MB FAT16 logical "
                   "drive, large enough for the windowed program to offer FAT32",
                   {{40,
                     ExtendedSpec{5, 35},
                     {
                         {0, 4, F::fat16, "SYSTEM", true},
                         {5, 33, F::fat16, "DATA16"},
                     }}}});

    // The text behind the Windows flag is the name in the boot menu, and the last flag marks the
    // default. DOS and UTILITIES give no such name and so stay out of the menu.
    all.push_back({"bootman",
                   "FAT16 C: with the Windows directory, a free cylinder behind it to move it into, then the "
                   "OS/2 Boot Manager; its menu lists C: (the default) and a logical drive; a primary and a "
                   "logical drive not in the menu",
                   {{16,
                     ExtendedSpec{8, 8},
                     {
                         {0, 4, F::fat16, "SYSTEM", true, "WinNT", true},
                         {5, 1, F::boot_manager, ""},
                         {6, 2, F::fat12, "DOS"},
                         {8, 3, F::fat16, "DATA", false, "Data"},
                         {11, 2, F::fat12, "UTILITIES"},
                     }}}});
    return all;
}

}  // namespace

const char* fs_name(FsKind fs) {
    switch (fs) {
        case FsKind::fat12: return "FAT12";
        case FsKind::fat16: return "FAT16";
        case FsKind::fat32: return "FAT32";
        case FsKind::ext2: return "ext2";
        case FsKind::ext2_rev1: return "ext2 revision 1";
        case FsKind::ext2_today: return "ext2 of today";
        case FsKind::swap: return "Linux swap";
        case FsKind::swap_new: return "Linux swap of today";
        case FsKind::ntfs: return "NTFS";
        case FsKind::hpfs: return "HPFS";
        case FsKind::boot_manager: return "OS/2 Boot Manager";
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a new kind has no name here.
    return "?";
}

// HPFS does not count as FAT here, although make_filesystem starts such a volume as FAT16.
bool is_fat(FsKind fs) { return fs == FsKind::fat12 || fs == FsKind::fat16 || fs == FsKind::fat32; }
bool is_ext2(FsKind fs) { return fs == FsKind::ext2 || fs == FsKind::ext2_rev1 || fs == FsKind::ext2_today; }
bool is_swap(FsKind fs) { return fs == FsKind::swap || fs == FsKind::swap_new; }

const std::vector<Layout>& known_layouts() {
    // Built on the first call and constant from then on, so references and pointers into it stay
    // valid until the program ends.
    static const std::vector<Layout> all = make_layouts();
    return all;
}

// The name must match exactly, case included. An unknown name gives a null pointer, which the
// caller has to check.
const Layout* find_layout(std::string_view name) {
    for (const auto& l : known_layouts())
        if (l.name == name) return &l;
    return nullptr;
}

std::string known_layout_names() {
    std::string s;
    for (const auto& l : known_layouts()) {
        // The separator goes before each name but the first, so the list has no trailing comma:
        // "empty, fat, mixed" and so on, in table order.
        if (!s.empty()) s += ", ";
        s += l.name;
    }
    return s;
}

}  // namespace ntsim
