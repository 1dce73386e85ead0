/*
 * Passes the start and end of a write run to the machine's write hold.
 */
#include "win32/write_run.h"

#include "machine/write_hold.h"

namespace win32 {

void BeginWriteRun() { machine::begin_write_hold(); }
void EndWriteRun() { machine::end_write_hold(); }

}  // namespace win32
