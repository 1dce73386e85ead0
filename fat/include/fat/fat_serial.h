// Fresh volume serial numbers.
#pragma once

#include "core/kxtypes.h"

// A fresh non-zero number: a private call counter n and the time in seconds
// t give n + t * n (t when that is 0), so two calls within one second differ.
u32 GimmeUniqueID();
