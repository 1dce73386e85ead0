// Boot files of other systems that name partitions by number or address:
// boot.ini's ARC paths, Linux's /dev/hdaN in fstab and lilo.conf, and the
// Boot Manager's menu. The partition operations reach these through
// enapi_fixups.h.
#pragma once

#include <string>

#include "core/kxpart.h"

class EXT2_VOLUME;

inline constexpr KXRESULT KX_ERR_FILE_TOO_LARGE = 330;
inline constexpr KXRESULT KX_ERR_FILE_NOT_FOUND = 504;

// Records with a sector 0 of their own: not free space, an extended
// partition, a link record or an unreadable disk.
bool HasBootSector(u8 fsKind);
KXRESULT ReadBootSector(partition_info_tag* pi, u8* sector);

KXRESULT UpdateBootManager(partition_info_tag* pi, u32 oldStart, u32 newStart);
KXRESULT UpdateNTBootFiles(int change, partition_info_tag* pi);
KXRESULT UpdateLinuxFiles(int change, partition_info_tag* pi);
// One text file of the volume; a file that is not there is passed over.
// `pi`, the volume's partition, names its texts in a renumbering's note.
KXRESULT UpdateLinuxDevNum(EXT2_VOLUME* volume, const char* path, u32 diskIndex, u32 partitionNumber, int change,
                           const partition_info_tag* pi = nullptr);

// boot.ini's text after partition N of the disk with rdisk number R was
// created (change 3) or deleted (4): the entries of that disk from N on are
// renumbered, a deleted partition's lines dropped and the default line made
// to follow.
std::string RenumberBootIni(const std::string& text, int change, u32 rdisk, u32 partition);

// An fstab or lilo.conf text after Linux partition N of the disk with index
// D was created (3) or deleted (4): /dev/hdXn from N on moves up by one on
// creation; on deletion those above N move down and lines naming N itself
// are commented out. False when nothing changed.
bool RenumberLinuxText(std::string& text, u32 diskIndex, u32 partition, int change);
