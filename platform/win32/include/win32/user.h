// The top-level windows of the machine's programs, as other programs find
// them, and the connected-session count of the server.
//
// The window table is the file state/windows of the machine folder, one
// line "class<TAB>title<TAB>pid" per window; entries of ended processes do
// not count. machine.ini disk_administrator = 1 adds the system's disk
// administrator window. Bringing a window to the front is recorded, one
// line per call, in state/window-calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32/win32.h"

using HWND = void*;
using UINT = unsigned int;
using LPBYTE = BYTE*;
using NET_API_STATUS = DWORD;

inline HWND const HWND_TOP = nullptr;
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr DWORD NERR_Success = 0;

// Either name may be null: it then matches any window.
HWND FindWindowA(LPCSTR className, LPCSTR title);
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
HWND SetActiveWindow(HWND window);
// Only the total of entries is served; no buffer is allocated.
NET_API_STATUS NetSessionEnum(char16_t* server, char16_t* client, char16_t* user, DWORD level, LPBYTE* buffer,
                              DWORD preferredMax, LPDWORD entriesRead, LPDWORD totalEntries, LPDWORD resume);

namespace win32 {

// The window a program shows from now until it ends or unregisters it.
HWND RegisterTopWindow(const std::string& className, const std::string& title);
void UnregisterTopWindow(HWND window);
// The calls recorded in state/window-calls.
std::vector<std::string> RecordedWindowCalls();

}  // namespace win32
