// Directories under construction (the conversion): the current directory,
// name lookup in its DIRBLK B-tree, insertion and the split of a full
// DIRBLK. Every DIRBLK is read and written through the small cache.
#pragma once

#include <string>

#include "core/kxtypes.h"
#include "hpfs/hpfs_disk.h"

// Orders names as the drivers do: letters compared by the volume's upper
// case (ASCII below 128, code page 850's table above), a shorter prefix
// first.
int HpfsCompareNames(const u8* a, u32 aLen, const u8* b, u32 bLen);

inline constexpr u32 HPFS_NAME_MAX = 255;

// The next name of a collision: "name!1.ext", then "name!2.ext" ... up to
// 99 (502 after that); the base is cut so that the whole stays within 255.
KXRESULT HpfsNextName(std::string* name);

struct HPFS_DIR_STATE {
    u32 fnode = 0;   // the current directory's FNODE
    u32 dirblk = 0;  // and its top DIRBLK
    bool known = false;
};
extern HPFS_DIR_STATE gCurDir;

// Makes the directory of FNODE `fnode` current; 0 forgets the current one.
KXRESULT HpfsChDirFnode(u32 fnode);
// From the current top DIRBLK: *found when the name is there; otherwise
// *d is the leaf DIRBLK and *at the offset of the entry it goes before.
KXRESULT HpfsFindFile(const u8* name, u32 nameLen, DIRBLK* d, u32* at, bool* found);
// Inserts the entry (its length in its first u16) at offset `at` of *d,
// splitting as needed; writes every DIRBLK it changes.
KXRESULT HpfsInsertDirentry(const u8* entry, DIRBLK* d, u32 at);
KXRESULT HpfsSplitDirblk(DIRBLK* d, u32* at);
