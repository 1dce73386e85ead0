#include "win32/win32.h"

#include <mutex>
#include <string>

namespace {

// Bounded: traces always reach the debugger output, and a long run must not
// grow without end. The oldest half goes when the limit is reached.
constexpr std::size_t kCaptureLimit = 1 << 20;

std::mutex capture_mutex;
std::string capture;

}  // namespace

void OutputDebugStringA(LPCSTR text) {
    if (!text) return;
    std::lock_guard lock(capture_mutex);
    capture += text;
    if (capture.size() > kCaptureLimit) capture.erase(0, capture.size() - kCaptureLimit / 2);
}

namespace win32 {

const char* OutputDebugStringCapture(bool clear) {
    static std::string snapshot;
    std::lock_guard lock(capture_mutex);
    snapshot = capture;
    if (clear) capture.clear();
    return snapshot.c_str();
}

}  // namespace win32
