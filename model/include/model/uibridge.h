// The engine-to-user bridge for the front ends. The class is declared with
// the engine, which calls it; its base behaviour is built here.
#pragma once

#include "core/kxerror.h"
#include "core/uibridge.h"
