#include "legalops_calls.h"

namespace {
LEGALOPS_ENGINE_CALLS calls{};
}  // namespace

void kxSetLegalOpsEngineCalls(const LEGALOPS_ENGINE_CALLS* c) { calls = c ? *c : LEGALOPS_ENGINE_CALLS{}; }

const LEGALOPS_ENGINE_CALLS& LegalOpsCalls() { return calls; }
