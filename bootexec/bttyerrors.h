// The data behind the boot screen's own forms of some error texts.
#pragma once

#include <cstddef>

namespace bttyerrors {

struct ErrorOverride {
    int code;
    const char* text;
};

extern const ErrorOverride kOverrides[];
extern const std::size_t kOverrideCount;

}  // namespace bttyerrors
