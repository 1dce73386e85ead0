// Reading an HPFS volume's tree and files: every directory and file with its
// path, the bytes of a file through its allocation tree, and the attribute
// list of an FNODE. Reads only; every place read off the disk is bounded.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/kxpart.h"
#include "core/kxtypes.h"

struct HPFS_ENTRY_INFO {
    std::string path;  // "\"-separated from the root, without a leading "\"
    bool dir = false;
    u8 attr = 0;
    u8 flags = 0;
    u32 size = 0;
    u32 eaSize = 0;
    u32 fnode = 0;
};

// The whole tree in directory order; the root itself is not listed.
KXRESULT HpfsListTree(partition_info_tag* pi, std::vector<HPFS_ENTRY_INFO>* out);
// The file's bytes (size from its FNODE).
KXRESULT HpfsReadFile(partition_info_tag* pi, u32 fnode, std::vector<u8>* out);

// Where a file's data lies: its runs {first sector, sectors} in order.
KXRESULT HpfsFileRuns(partition_info_tag* pi, u32 fnode, std::vector<std::pair<u32, u32>>* runs);

struct HPFS_EA {
    u8 flags = 0;
    std::string name;
    std::vector<u8> value;
};
// The extended attributes of an FNODE, values read from wherever they lie.
KXRESULT HpfsReadEas(partition_info_tag* pi, u32 fnode, std::vector<HPFS_EA>* out);
