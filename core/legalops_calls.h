// The engine entries installed with kxSetLegalOpsEngineCalls.
#pragma once

#include "core/legalops.h"

const LEGALOPS_ENGINE_CALLS& LegalOpsCalls();
