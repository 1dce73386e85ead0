// The bounded pieces of an index walk, shared by search and edits.
#pragma once

#include "core/kxtypes.h"

const void* ntfsI30Name();
// The entries of a node behind an index header with `room` bytes for it.
int ntfsNodeBounds(u8* headerAt, u32 room, u8** first, u8** end);
// An entry lies before `end`, with a key that holds its name.
int ntfsEntryCheck(const u8* e, const u8* end);
u64 ntfsEntrySubnode(const u8* e);
