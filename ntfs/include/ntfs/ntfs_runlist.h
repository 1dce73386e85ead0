// Decoded runs of a non-resident attribute, and sortable copies of them that
// show the clusters two records share.
#pragma once

#include "core/kxtypes.h"

struct RUN_TAG {
    RUN_TAG* next = nullptr;
    RUN_TAG* prev = nullptr;
    u32 lcn = 0;     // or NTFS_SLCN_NONE / NTFS_SLCN_SPARSE
    u32 length = 0;  // clusters
};

inline constexpr u32 RUN_POS_ONLY = 1, RUN_POS_BEFORE = 2, RUN_POS_AFTER = 3, RUN_POS_END = 4,
                     RUN_POS_BEFORE_LAST = 5;

int InsertRun(RUN_TAG** head, RUN_TAG* reference, u32 lcn, u32 length, u32 position);
void ntfsDestroyList(RUN_TAG** head);
RUN_TAG* ntfsLastRun(RUN_TAG* head);
// Runs without clusters hold no clusters to share.
inline bool ntfsRunHasClusters(const RUN_TAG* r) { return r->lcn < 0xFFFFFFFEu; }

class NTFS_RUNLIST {
public:
    NTFS_RUNLIST() = default;
    ~NTFS_RUNLIST() { UnInit(); }
    NTFS_RUNLIST(const NTFS_RUNLIST&) = delete;
    NTFS_RUNLIST& operator=(const NTFS_RUNLIST&) = delete;

    int Init(RUN_TAG* runs);
    int AddRunList(RUN_TAG* runs, u32 mode);
    int Sort();
    // The clusters both hold, as a new list the caller owns (always a copy).
    RUN_TAG* operator&(NTFS_RUNLIST& other);
    int UnInit();

    RUN_TAG* head = nullptr;
    RUN_TAG* tail = nullptr;
};

int runCmp(const RUN_TAG* a, const RUN_TAG* b);
