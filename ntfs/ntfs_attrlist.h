// Attribute-list bytes edited as a copy: entries found, inserted in order
// and removed by their offset, then stored back whole by the record.
#pragma once

#include <vector>

#include "core/kxtypes.h"

namespace ntfslist {

using Bytes = std::vector<u8>;

struct Entry {
    u32 type = 0;
    u32 nameLength = 0;
    const void* name = nullptr;
    u64 lowestVcn = 0;
    u32 record = 0;
    u16 sequence = 0;
    u16 instance = 0;
};

// Offsets of the entries of one attribute (type and name), in list order;
// false when an entry does not fit the list.
bool Find(const Bytes& list, u32 type, u32 nameLength, const void* name, std::vector<u32>* offsets);
// In front of the first entry of a greater type, or of the same type and a
// greater name; behind every entry of the same name. Returns its offset.
u32 Insert(Bytes& list, const Entry& e);
void Remove(Bytes& list, u32 offset);
u32 RecordOf(const Bytes& list, u32 offset);
u64 LowestVcnOf(const Bytes& list, u32 offset);

}  // namespace ntfslist
