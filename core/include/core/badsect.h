// A growable list of bad sector numbers, filled by read tests or by the
// file-system code; sorted on request.
#pragma once

#include "core/kxtypes.h"

inline constexpr KXRESULT KX_ERR_TOO_MANY_BAD_SECTORS = 1035;

// Progress texts of the read test.
inline constexpr u32 TEXT_CHECKING_BAD_SECTORS = 1008;
inline constexpr u32 TEXT_VERIFYING_DESTINATION = 1052;

class BAD_SECT_LIST {
public:
    BAD_SECT_LIST() = default;
    ~BAD_SECT_LIST();
    BAD_SECT_LIST(const BAD_SECT_LIST&) = delete;
    BAD_SECT_LIST& operator=(const BAD_SECT_LIST&) = delete;

    // Appends without a duplicate test; 3 when the list cannot grow.
    int AddSectToList(u32 sector);
    int AddRange(u32 start, u32 count);
    int IsSectInBadList(u32 sector) const;
    // Adds what `other` lists and this list does not, then sorts.
    int MergeBadSects(const BAD_SECT_LIST* other);
    void SortBadSects();
    // Read-tests `count` sectors of a partition handle from `start`, listing
    // every sector that cannot be read. Stops with 1035 at the maxBad-th bad
    // sector found (0 and 1: at the first; 0xFFFFFFFF: never).
    int TestSects(u32 handle, u32 start, u32 count, u32 textId, u32 maxBad);

    u32 GetCount() const { return count_; }
    u32 operator[](u32 i) const { return sects_[i]; }
    const u32* GetSects() const { return sects_; }

private:
    int Grow(u32 newCapacity);

    u32* sects_ = nullptr;
    u32 count_ = 0;
    u32 capacity_ = 0;  // bytes
};
