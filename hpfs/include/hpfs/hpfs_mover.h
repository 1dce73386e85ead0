// The extent mover: empties forbidden zones of an HPFS volume by moving
// every structure and extent found there to free space outside them, while
// the check walks the volume in moving mode.
#pragma once

#include "core/kxpart.h"
#include "core/kxtypes.h"
#include "hpfs/hpfs_disk.h"

inline constexpr u32 HPFS_MAX_ZONES = 40;

struct TWO_LSNS {
    u32 first;
    u32 last;
};
struct LSNRUN {
    u32 count;
    u32 first;
};
// The structure that holds a pointer being followed: `sectors` sectors at
// `sector`, whose image is `image`.
struct HOLDER {
    u32 sector;
    u32 sectors;
    u8* image;
};

extern TWO_LSNS gForbiddenZones[HPFS_MAX_ZONES];
extern u16 gusNumForbidden;
extern u32 gulNewSectsOnVol;

void ClearForbiddenZones();
void AddToForbiddenZones(u32 first, u32 count);
// kind 1 with count 4: a DIRBLK.
int NeedsMoving(u32 sector, u32 count, u32 kind);

// The first part of [from, end) that must move: [*first, *stop).
bool NextForbidden(u32 from, u32 end, u32* first, u32* stop);

// The table of the largest free extents.
void MoverTableReset();
bool MoverTableExhausted();
KXRESULT GetLargestExtents(u32 handle, u32* runs);
KXRESULT AllocSects(u32 handle, u32 count, LSNRUN* out);
KXRESULT AllocDirblk(u32 handle, LSNRUN* out);
KXRESULT CopyExtent(u32 handle, u32 to, u32 from, u32 count);

// Moving mode: the check walk of the partition with the moves on.
KXRESULT HpfsClearRegion(partition_info_tag* pi);
// A walk that moves nothing and puts right the parent pointers that moved
// parents left behind; ShowMoveError when it cannot.
KXRESULT HpfsFixParents(partition_info_tag* pi);

// The move steps the walk calls. `ptr` points into the holder's image at the
// u32 to rewrite.
KXRESULT MoveFnode(u32 handle, FNODE* fnode, u8* ptr, const HOLDER& holder);
KXRESULT MoveAlloc(u32 handle, ALSEC* alsec, u8* ptr, const HOLDER& holder);
KXRESULT MoveDirblk(u32 handle, DIRBLK* dirblk, u8* ptr, const HOLDER& holder, bool parentIsRoot);
KXRESULT CheckMoveExtent(u32 handle, ALBLK_VIEW header, const HOLDER& holder);
// A file's data out of the zones, its allocation tree built anew.
KXRESULT MoveFileData(u32 handle, FNODE* fnode, u32 fnodeSector);
// Where a run of an attribute or access-control list or value may become an
// ALSEC tree: the FNODE that owns it and the flag byte that says which.
struct ATTRIBUTE_TREE {
    u32 fnode;
    u8* flag;
    u8 runFlag;
    u8 alsecFlag;
};
// An attribute or access-control run of `sectors` at *ptr: moved whole when
// it must move; with `tree`, when only shorter runs are free, it becomes the
// one leaf of a new ALSEC in place (*ptr and the flag then name the ALSEC)
// for the walk to move piece by piece.
KXRESULT MoveAttributeRun(u32 handle, u8* ptr, u32 sectors, const HOLDER& holder, const ATTRIBUTE_TREE* tree);

// Set when a move step could not run; the walk is then only correcting back
// pointers.
extern bool gMoverFixOnly;
void ShowMoveError();
