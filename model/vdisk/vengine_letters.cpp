// Drive letters as the running system gives them. NT keeps letters where
// they are, so the model only records which are taken; the other systems
// hand them out again in their own order at every start, which the model
// repeats.
#include <cstring>

#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vlimits.h"
#include "vmodel/vpartition.h"

namespace {

// Works out which letter each partition gets. CollectLetterOrder sorts the mountable partitions
// into three lists, and AssignDriveLetters, SetDriveLetter and GetAvailableDriveLetters walk those
// lists in the same order, so what is offered agrees with what is assigned. On NT the order plays
// no part: usedLetters, one bit per letter from 'A' at bit 0, is what counts.
bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }

// The facts the letter order depends on, taken from the partition as it stands or, through Look,
// as a planned change would leave it.
struct Seen {
    u32 kind;
    bool hidden;
    s16 ordinal;
    bool mounts;
};

}  // namespace

static Seen Look(VEngine* engine, VPartition* p, VLimits* planned) {
    if (planned && planned->partition == p) {
        Seen s{planned->partitionClass, planned->MustHideNewPrimary() != 0, p->mbrOrdinal,
               engine->OSCanMount(planned->GetPartitionTypeByte(), planned->fsCode) != 0};
        // A planned primary without an ordinal takes one from the drive, so that it can be
        // compared with the other primaries.
        if (s.kind == VPART_PRIMARY && p->mbrOrdinal < 0) s.ordinal = p->Drive()->AssignMbrOrdinal();
        return s;
    }
    return {p->Kind(), p->IsHidden() != 0, p->mbrOrdinal, engine->OSCanMount(p->Type(), p->FS()->GetFSType()) != 0};
}

// One primary per drive goes to first, logicals to logical, remaining primaries to other. Two
// disks with two primaries and a logical each give both chosen primaries, both logicals, then the
// two spare primaries.
void VEngine::CollectLetterOrder(VLetterList& first, VLetterList& logical, VLetterList& other, u32 os,
                                 VLimits* planned) {
    first.Clear();
    logical.Clear();
    other.Clear();
    for (VDrive* d = drives; d; d = d->next) {
        VPartition* chosen = nullptr;
        s16 chosenOrdinal = 0;
        for (VPartition* p = d->First(); p; p = p->Next()) {
            if (p->IsFree() && !(planned && planned->partition == p)) continue;
            Seen s = Look(this, p, planned);
            if (s.hidden || !s.mounts) continue;
            if (s.kind == VPART_PRIMARY) {
                other.Append(p);
                // An active primary displaces an inactive one; otherwise the lower ordinal wins
                // until an active one is held. Ordinals 2, 0, then 3 active choose 2, then 0, then
                // 3.
                bool take = !chosen || (p->IsActive() && !chosen->IsActive()) ||
                            (!chosen->IsActive() && s.ordinal < chosenOrdinal);
                if (take) {
                    chosen = p;
                    chosenOrdinal = s.ordinal;
                }
            } else if (s.kind == VPART_LOGICAL) {
                logical.Append(p);
            }
        }
        if (chosen) {
            other.Remove(chosen);
            first.Append(chosen);
        }
    }
    // Systems with a code below 8 give the spare primaries no place in the order.
    if (os < 8) other.Clear();
}

void VEngine::AssignDriveLetters() {
    u32 os = GetOSType();
    if (VIsNT(os)) return;
    // Cleared first because partitions left out of the lists below are not visited again and must
    // not keep an old letter.
    for (VPartition* p = GetFirstPartition(); p; p = GetNextPartition(p)) p->FS()->SetDriveLetter('*');
    VLetterList first, logical, other;
    CollectLetterOrder(first, logical, other, os, nullptr);
    char next = 'C';
    for (const VLetterList* list : {&first, &logical, &other})
        for (VPartition* p : list->Items()) {
            bool none = p->IsContainer() || p->IsHidden() || !OSCanMount(p->Type(), p->FS()->GetFSType());
            if (none || next > 'Z') {
                p->FS()->SetDriveLetter('*');
                continue;
            }
            p->FS()->SetDriveLetter(next++);
        }
}

void VEngine::SetDriveLetter(VPartition* p, char letter) {
    u32 os = GetOSType();
    if (VIsNT(os)) {
        if (IsLetter(letter)) usedLetters |= 1u << (letter - 'A');
    } else {
        if (!IsLetter(letter) || p->IsHidden()) return;
        VLetterList first, logical, other;
        CollectLetterOrder(first, logical, other, os, nullptr);
        for (const VLetterList* list : {&first, &logical, &other})
            for (VPartition* q : list->Items()) {
                char c = q->FS()->GetDriveLetter();
                // Makes room by moving each letter at or after the new one up by one: giving out D
                // turns D and E into E and F, and a Z is lost to '*'.
                if (q == p || !IsLetter(c) || c < letter) continue;
                q->FS()->SetDriveLetter(c == 'Z' ? '*' : static_cast<char>(c + 1));
            }
    }
    p->FS()->SetDriveLetter(letter);
}

void VEngine::ReleaseDriveLetter(char letter, VFileSystem* view) {
    if (!IsLetter(letter)) return;
    if (view) view->SetDriveLetter('*');
    u32 os = GetOSType();
    // On NT just the bit is freed; elsewhere all letters are dealt again, so later partitions may
    // move down.
    if (VIsNT(os)) usedLetters &= ~(1u << (letter - 'A'));
    else AssignDriveLetters();
}

void VEngine::GetAvailableDriveLetters(u8 table[26], VPartition* p, VLimits* planned) {
    for (int i = 0; i < 26; ++i) table[i] = i >= 2;
    Seen s = Look(this, p, planned);
    if (s.hidden || !s.mounts) {
        std::memset(table, 0, 26);
        return;
    }
    u32 os = GetOSType();
    if (VIsNT(os)) {
        for (int i = 0; i < 26; ++i)
            if (usedLetters & (1u << i)) table[i] = 0;
        return;
    }
    std::memset(table, 0, 26);
    VLetterList first, logical, other;
    CollectLetterOrder(first, logical, other, os, planned);
    // Starts at 'B' so that a partition first in the order is offered C. If the last letter before
    // p is D, the single entry set is index 4, E.
    char last = 'B';
    for (const VLetterList* list : {&first, &logical, &other})
        for (VPartition* q : list->Items()) {
            if (q == p) goto found;
            char c = q->FS()->GetDriveLetter();
            if (IsLetter(c)) last = c;
        }
found:
    if (last < 'Z') table[last + 1 - 'A'] = 1;
}

char VEngine::GetNextDriveLetter(VPartition* p) {
    u8 table[26];
    GetAvailableDriveLetters(table, p, nullptr);
    for (int i = 0; i < 26; ++i)
        if (table[i]) return static_cast<char>('A' + i);
    return '*';
}
