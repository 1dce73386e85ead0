// Attribute records moved inside a record image: grown, shrunk or taken
// out, with the bytes behind them following and the bytes in use kept.
#pragma once

#include "core/kxtypes.h"

namespace ntfsimage {

// 1519 when the image has no room for the growth.
int Resize(u8* img, u32 imageSize, u8* h, u32 newLength);
void Remove(u8* img, u8* h);
// The bytes a non-resident header's mapping pairs may take, its own
// included, leaving the image's slack for the rounding to 8.
u32 PairRoom(const u8* img, u32 imageSize, const u8* h);
// The attribute records of the image before its end marker.
u32 AttributeCount(const u8* img, u32 imageSize);

}  // namespace ntfsimage
