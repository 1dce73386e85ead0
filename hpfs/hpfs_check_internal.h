// The state of one check walk and the steps its files share.
#pragma once

#include "core/progress.h"
#include "hpfs/hpfs_check.h"
#include "hpfs/hpfs_disk.h"
#include "hpfs/hpfs_mover.h"

inline constexpr u32 HPFS_PATH_BYTES = 1024;
// Deeper directories, or deeper DIRBLK and ALSEC trees, are not walked.
inline constexpr u32 HPFS_MAX_DEPTH = 256;
inline constexpr u32 HPFS_MAX_TREE_DEPTH = 16;
inline constexpr u32 HPFS_MAX_RUNS = 150;
// Attribute-list lengths that do not fit where they are stored.
inline constexpr KXRESULT HPFS_ERR_EA_LENGTH = 1036;

struct CHECK_WALK {
    u32 h = 0;
    u32 options = 0;
    check_progress_info_tag* progress = nullptr;
    PROGRESS* scope = nullptr;
    char path[HPFS_PATH_BYTES] = {};
    u32 pathLen = 0;
    u32 depth = 0;
    u32 n = 0;
    // One bit per sector taken by a structure, file or list (not in moving
    // mode), and one per directory-band slot; in moving mode the FNODEs and
    // DIRBLKs already walked.
    u8* claims = nullptr;
    u8 slotClaims[HPFS_DIRBAND_MAX_SLOTS / 8] = {};
};
extern CHECK_WALK gWalk;

bool Moving();

// Marks the sectors as taken; 1028 (with a trace naming `what`) when one
// already is, 1019 when they lie outside the volume.
KXRESULT Claim(u32 sector, u32 count, const char* what);
// The DIRBLK's own slot or sectors, as the band decides.
KXRESULT ClaimDirblk(u32 sector);
// 1027 and a trace for the first sector in use that nothing claimed.
KXRESULT CheckClaims();

void HpfsValidateBoot();
KXRESULT HpfsValidateSuper(u32 h);
KXRESULT HpfsValidateSpare(u32 h);
KXRESULT HpfsValidateCodePages(u32 h);

KXRESULT HpfsCheckDirs(u32 h, u32 options, check_progress_info_tag* progress);
KXRESULT HpfsValidateFnode(u32 h, FNODE* f, u32 size, u32 sector);
KXRESULT HpfsValidateFst(u32 h, FNODE* f, u32 size, u32 sector);
KXRESULT HpfsValidateDirblk(u32 h, u32 expectedParent, u32 sector, DIRBLK* d);
KXRESULT HpfsProcessEA(u32 h, FNODE* f, u32 sector);
KXRESULT HpfsProcessACL(u32 h, FNODE* f, u32 sector);
// Walks an allocation tree rooted in `header` (held by `holder`); sum
// receives the sectors of its leaves. kind: 0 file data, 1 attributes,
// 2 access control.
KXRESULT HpfsValidateAlloc(u32 h, ALBLK_VIEW header, const HOLDER& holder, bool inFnode, u32 kind, u32 depth,
                           u32* sum, u32 (*leafVisitor)(void* ctx, u32 first, u32 count), void* ctx);
KXRESULT HpfsValidateEAAlsec(u32 h, ALSEC* a, u32 expectedParent, u32 sector);
// Rewrites a structure the walk changed in moving mode.
KXRESULT WriteHolder(u32 h, const HOLDER& holder);
