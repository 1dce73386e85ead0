/*
 * Forwards the start and end of a write run to the machine's write hold.
 */
#include "ntapi/write_run.h"

#include "machine/write_hold.h"

namespace nt::host {

void BeginWriteRun() { machine::begin_write_hold(); }
void EndWriteRun() { machine::end_write_hold(); }

}  // namespace nt::host
