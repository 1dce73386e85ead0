// A key wait with a time-out: a second thread blocks on the keyboard while
// the main thread sleeps in steps and looks at the flag it sets.
#include <limits>

#include "bootexec/console.h"

std::atomic<int> kbhit{0};

namespace {

constexpr u32 kStepMs = 250;

void SleepMs(u32 ms) {
    nt::LARGE_INTEGER interval{};
    interval.QuadPart = -static_cast<nt::LONGLONG>(ms) * 10000;
    nt::NtDelayExecution(nt::FALSE, &interval);
}

}  // namespace

nt::NTSTATUS ntGetKeyWait(nt::PVOID) {
    kxGetch();
    kbhit = 1;
    nt::LARGE_INTEGER forever{};
    forever.QuadPart = std::numeric_limits<nt::LONGLONG>::min();
    nt::NtDelayExecution(nt::FALSE, &forever);
    return nt::STATUS_SUCCESS;
}

int kxNtKbhit(u32 timeoutMs, char echo) {
    nt::HANDLE thread = nullptr;
    nt::NTSTATUS st = nt::RtlCreateUserThread(nt::NtCurrentProcess(), nullptr, nt::FALSE, 0, nullptr, nullptr,
                                              ntGetKeyWait, nullptr, &thread, nullptr);
    if (!nt::NT_SUCCESS(st)) {
        kxPrintf("Ardboot: Error %08X initializing the keyboard wait thread.", static_cast<unsigned>(st));
        return 0;
    }
    int result = 0;
    for (u32 remaining = timeoutMs; remaining != 0;) {
        if (kbhit) {
            result = 1;
            break;
        }
        u32 step = remaining < kStepMs ? remaining : kStepMs;
        if (echo) kxPrintf("%c", echo);
        SleepMs(step);
        remaining -= step;
    }
    if (echo) kxPrintf("\n");
    nt::NtTerminateThread(thread, 1);
    // The waiter is gone; its handle is not kept.
    nt::NtClose(thread);
    return result;
}
