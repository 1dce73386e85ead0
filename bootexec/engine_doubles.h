// What the tests count of the engine calls (engine_doubles_test.cpp).
#pragma once

#include "engine_calls.h"

extern int gDiskInfoShown;
extern int gLayoutsShown;
extern int gLiveRebuilds;
