// Pieces of a run-list commit: runs encoded into the room one extent has,
// and placed into that extent's header.
#pragma once

#include <vector>

#include "core/kxtypes.h"
#include "ntfs/ntfs_runlist.h"

class NTFS_FRS;

namespace ntfsextent {

struct Encoded {
    std::vector<u8> pairs;  // terminator included
    u64 clusters = 0;
    RUN_TAG* rest = nullptr;  // the first run not encoded
};

// The runs from `from` up to `stop` (or the end) that fit `room` bytes; the
// running LCN starts at 0, as in every extent.
void Encode(RUN_TAG* from, u32 room, Encoded* out, RUN_TAG* stop);
// The pairs into header `h` of image `img` (the base record's image, or one
// of its extension records), its VCN range from `lowestVcn`.
int Place(NTFS_FRS* base, u8* img, u8* h, const Encoded& e, u64 lowestVcn);

}  // namespace ntfsextent
