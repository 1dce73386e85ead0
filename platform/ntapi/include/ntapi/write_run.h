// Beyond the NT calls: a run of disk writes issued back to back by one
// thread. The simulated machine holds the program's ending signals off
// around every write (machine/write_hold.h); inside a run it holds them once
// for all the run's writes, and a signal that came meanwhile acts when the
// run ends.
#pragma once

namespace nt::host {

void BeginWriteRun();
void EndWriteRun();

}  // namespace nt::host
