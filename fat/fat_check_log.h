// Findings of the check to the error manager; its answer (0: go on).
#pragma once

#include "core/kxtypes.h"

int FatLogFinding(int code, u32 severity);
int FatLogFinding(int code, u32 severity, u32 arg);
