/*
 * Keeps one program-wide table of engine calls.
 */
#include "core/fsservices.h"

namespace {
FS_SERVICE_CALLS calls{};
}  // namespace

// Copied, so the caller's table may go; null empties every entry.
void kxSetFsServiceCalls(const FS_SERVICE_CALLS* c) { calls = c ? *c : FS_SERVICE_CALLS{}; }

const FS_SERVICE_CALLS& kxFsServiceCalls() { return calls; }
