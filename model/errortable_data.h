// The generated table behind errortable.h.
#pragma once

#include "model/errortable.h"

namespace errortable_data {
extern const char* const kTexts[];
extern const u32 kTextCount;
extern const u32 kIndex[ERROR_CODE_COUNT];
}  // namespace errortable_data
