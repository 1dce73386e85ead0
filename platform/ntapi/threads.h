// Threads of the native program. A thread is ended at a native call: the call
// throws ThreadExit, which unwinds to the thread's start and ends it there, so
// none of the program's code runs in it after NtTerminateThread. Calls that
// wait (keyboard reads, delays) look for the request while they wait.
#pragma once

#include "ntapi/ntapi.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace nt::sim {

struct ThreadExit {};

struct ThreadObject {
    std::thread thread;
    std::atomic<bool> terminate{false};
    std::atomic<bool> finished{false};
};

// Throws ThreadExit when the calling thread has been asked to end.
void cancellation_point();
// Sleeps for `real` host time, or less when the calling thread is asked to
// end (then throws ThreadExit).
void wait_real(std::chrono::microseconds real);

// Ends every thread still running and waits for them.
void end_all_threads();

}  // namespace nt::sim
