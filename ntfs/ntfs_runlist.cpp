/*
 * Keeps cluster runs (a first lcn and a length) in doubly linked lists and finds the clusters two
 * lists share. NTFS_RUNLIST copies the runs it is given through InsertRun, so the caller's nodes
 * never join its list, and it refreshes the cached tail after each append. An intersection first
 * sorts both operands in place, which reorders them and drops their empty runs, then walks them
 * side by side; the list it returns is new and belongs to the caller.
 */
#include "ntfs/ntfs_runlist.h"

#include <algorithm>
#include <new>
#include <vector>

#include "ntfs/ntfs_codes.h"

RUN_TAG* ntfsLastRun(RUN_TAG* head) {
    while (head && head->next) head = head->next;
    return head;
}

// The node is allocated before any link changes, so a failure leaves the list as it was.
int InsertRun(RUN_TAG** head, RUN_TAG* reference, u32 lcn, u32 length, u32 position) {
    RUN_TAG* n = new (std::nothrow) RUN_TAG;
    if (!n) return KX_ERR_NO_MEMORY;
    n->lcn = lcn;
    n->length = length;
    // An empty list has no node to link against, so every position becomes the first insertion;
    // this also keeps the reference below from being null.
    if (!*head) position = RUN_POS_ONLY;
    if (position == RUN_POS_END || position == RUN_POS_BEFORE_LAST) {
        reference = ntfsLastRun(*head);
        position = position == RUN_POS_END ? RUN_POS_AFTER : RUN_POS_BEFORE;
    }
    if (!reference && position != RUN_POS_ONLY) reference = *head;
    switch (position) {
    case RUN_POS_ONLY: *head = n; break;
    case RUN_POS_BEFORE:
        n->next = reference;
        n->prev = reference->prev;
        if (reference->prev) reference->prev->next = n;
        reference->prev = n;
        // Inserting before the first node moves the head as well.
        if (*head == reference) *head = n;
        break;
    default:
        n->prev = reference;
        n->next = reference->next;
        if (reference->next) reference->next->prev = n;
        reference->next = n;
        break;
    }
    return KX_OK;
}

void ntfsDestroyList(RUN_TAG** head) {
    if (!head) return;
    for (RUN_TAG* r = *head; r;) {
        RUN_TAG* next = r->next;
        delete r;
        r = next;
    }
    *head = nullptr;
}

// Compared rather than subtracted, since a difference of two u32 values would wrap.
int runCmp(const RUN_TAG* a, const RUN_TAG* b) { return a->lcn < b->lcn ? -1 : a->lcn > b->lcn ? 1 : 0; }

int NTFS_RUNLIST::Init(RUN_TAG* runs) {
    if (head || !runs) return KX_ERR_BAD_ARGUMENT;
    return AddRunList(runs, 1);
}

int NTFS_RUNLIST::AddRunList(RUN_TAG* runs, u32 mode) {
    if (!runs || mode < 1 || mode > 6) return KX_ERR_BAD_ARGUMENT;
    if (mode != 1 && mode != 4) return 1;
    if (mode == 1 && head) return NTFS_NOT_INIT;
    for (RUN_TAG* r = runs; r; r = r->next) {
        if (int e = InsertRun(&head, tail, r->lcn, r->length, RUN_POS_END)) {
            tail = ntfsLastRun(head);
            return e;
        }
        // The old tail is one step from the new node; the first run has no tail yet and starts
        // from the head.
        tail = ntfsLastRun(tail ? tail : head);
    }
    return KX_OK;
}

// Runs without clusters are left out: two sparse files share nothing.
int NTFS_RUNLIST::Sort() {
    if (!head) return KX_ERR_BAD_ARGUMENT;
    std::vector<RUN_TAG> runs;
    try {
        for (RUN_TAG* r = head; r; r = r->next)
            if (ntfsRunHasClusters(r) && r->length) runs.push_back(*r);
    } catch (const std::bad_alloc&) {
        return KX_ERR_NO_MEMORY;
    }
    std::sort(runs.begin(), runs.end(), [](const RUN_TAG& a, const RUN_TAG& b) { return runCmp(&a, &b) < 0; });
    RUN_TAG* sorted = nullptr;
    for (const RUN_TAG& r : runs)
        if (InsertRun(&sorted, nullptr, r.lcn, r.length, RUN_POS_END)) {
            ntfsDestroyList(&sorted);
            return KX_ERR_NO_MEMORY;
        }
    // The old list goes only once the sorted copy is complete, so running out of memory leaves it
    // untouched.
    ntfsDestroyList(&head);
    head = sorted;
    tail = ntfsLastRun(head);
    return KX_OK;
}

// The cursor whose run ends first moves on, so one long run meets every
// run of the other list that it overlaps.
RUN_TAG* NTFS_RUNLIST::operator&(NTFS_RUNLIST& other) {
    if (!head || !other.head) return nullptr;
    if (Sort() || (&other != this && other.Sort())) return nullptr;
    RUN_TAG* out = nullptr;
    RUN_TAG* a = head;
    RUN_TAG* b = other.head;
    while (a && b) {
        // Sorting has removed zero lengths, so no end falls below its start, and 64 bits keep the
        // sums from wrapping. Runs 10..19 and 15..24 give lo 15 and hi 19, a shared run of 5
        // clusters.
        u64 a0 = a->lcn, a1 = a0 + a->length - 1, b0 = b->lcn, b1 = b0 + b->length - 1;
        u64 lo = std::max(a0, b0), hi = std::min(a1, b1);
        if (lo <= hi && InsertRun(&out, nullptr, static_cast<u32>(lo), static_cast<u32>(hi - lo + 1), RUN_POS_END))
            break;
        if (a1 < b1) a = a->next;
        else b = b->next;
    }
    return out;
}

int NTFS_RUNLIST::UnInit() {
    ntfsDestroyList(&head);
    tail = nullptr;
    return KX_OK;
}
