// The "/USG=" geometry override of the disk library.
#pragma once

#include "core/kxtypes.h"

struct UsgGeometry {
    u16 cylinders;
    u16 heads;
    u16 sectorsPerTrack;
};

// The override that the first "/USG=" argument of argv[1..argc) gives disk N,
// if it names that disk ("/USG=" then the digit N + 1, a comma and three
// decimal numbers 1-65535 separated by commas, at most 19 characters after the
// digit's comma). False when there is none or it is malformed.
bool kxUsgOverride(int argc, char* const* argv, int diskNumber, UsgGeometry* out);
