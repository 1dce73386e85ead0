/*
 * Models the process token and its one privilege, shutdown. Opening the token puts an object with
 * the requested access in the handle table, and adjusting looks that object up again and checks
 * the access. The enabled flag belongs to the process and not to a handle, so a change through one
 * token handle shows through the others. The state lock guards both the flag and the handle table.
 */
#include "token.h"

#include "win32/system.h"

#include <cctype>
#include <cstddef>
#include <cstring>
#include <vector>

namespace win32 {
namespace {

// The one privilege the token can hold: what the system relies on.
bool shutdown_enabled = false;

bool same_text(const char* a, const char* b) {
    // Stops at the shorter string's end; the final comparison then succeeds just when both ended
    // together, so a prefix does not match.
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

bool is_shutdown(const LUID& l) { return l.LowPart == kShutdownPrivilege && l.HighPart == 0; }

}  // namespace

bool shutdown_privilege_enabled() { return shutdown_enabled; }

void ResetTokenForTests() {
    std::lock_guard lock(state().mutex);
    shutdown_enabled = false;
}

}  // namespace win32

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(~std::uintptr_t{0}); }

BOOL OpenProcessToken(HANDLE process, DWORD desired, PHANDLE token) {
    if (!token) return win32::fail(ERROR_INVALID_PARAMETER);
    *token = nullptr;
    // The pseudo handle is the one process accepted. *token is already null here, so a failed call
    // leaves no stale handle behind.
    if (process != GetCurrentProcess()) return win32::fail(ERROR_INVALID_HANDLE);
    win32::State& s = win32::state();
    std::lock_guard lock(s.mutex);
    win32::Object obj;
    obj.kind = win32::Object::Kind::token;
    // The desired access is stored unchecked and tested later, when the token is used.
    obj.access = desired;
    HANDLE h = s.handles.add(obj);
    if (h == INVALID_HANDLE_VALUE) return win32::fail(ERROR_TOO_MANY_OPEN_FILES);
    *token = h;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL LookupPrivilegeValueA(LPCSTR system_name, LPCSTR name, PLUID luid) {
    if (!name || !luid) return win32::fail(ERROR_INVALID_PARAMETER);
    // A null or empty system name means the local machine; other names are refused.
    if (system_name && *system_name) return win32::fail(ERROR_NOT_SUPPORTED);
    if (!win32::same_text(name, SE_SHUTDOWN_NAME)) return win32::fail(ERROR_NO_SUCH_PRIVILEGE);
    *luid = {win32::kShutdownPrivilege, 0};
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// TRUE does not prove the privilege was changed: a caller must also look at GetLastError, which is
// ERROR_NOT_ALL_ASSIGNED when an entry was passed over.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, PTOKEN_PRIVILEGES new_state, DWORD buffer_length,
                           PTOKEN_PRIVILEGES previous_state, LPDWORD return_length) {
    if (!disable_all && !new_state) return win32::fail(ERROR_INVALID_PARAMETER);
    win32::State& s = win32::state();
    std::lock_guard lock(s.mutex);
    win32::Object* o = s.handles.get(token);
    if (!o || o->kind != win32::Object::Kind::token) return win32::fail(ERROR_INVALID_HANDLE);
    if (!(o->access & TOKEN_ADJUST_PRIVILEGES)) return win32::fail(ERROR_ACCESS_DENIED);
    machine::Machine* m = win32::machine_of(s);
    if (!m) return FALSE;
    // Whether the token holds the privilege at all comes from the machine's configuration;
    // shutdown_enabled says just whether it is switched on.
    const bool held = m->config().system.admin;

    // What the call asks of the one privilege there is, and whether it names
    // any the token does not hold.
    bool touches = false, enable = false, not_all = false;
    if (disable_all) {
        // enable stays false, so this switches the privilege off, and not_all stays false even if
        // the token does not hold it.
        touches = held;
    } else {
        for (DWORD i = 0; i < new_state->PrivilegeCount; ++i) {
            const LUID_AND_ATTRIBUTES& p = new_state->Privileges[i];
            if (!held || !win32::is_shutdown(p.Luid)) {
                not_all = true;
                continue;
            }
            touches = true;
            // If the list names the privilege twice, the last entry decides.
            enable = (p.Attributes & SE_PRIVILEGE_ENABLED) != 0;
        }
    }
    // Enabling what is already enabled is no change, and the previous state then lists no
    // privileges.
    const bool changes = touches && enable != win32::shutdown_enabled;
    if (previous_state) {
        const DWORD need = static_cast<DWORD>(offsetof(TOKEN_PRIVILEGES, Privileges) +
                                              (changes ? sizeof(LUID_AND_ATTRIBUTES) : 0));
        // Written before the size check so that a caller whose buffer is too small learns the size
        // to pass next time.
        if (return_length) *return_length = need;
        // Failing here comes before the flag is touched, so the call can be repeated with a larger
        // buffer.
        if (buffer_length < need) return win32::fail(ERROR_INSUFFICIENT_BUFFER);
        previous_state->PrivilegeCount = changes ? 1 : 0;
        if (changes)
            previous_state->Privileges[0] = {{win32::kShutdownPrivilege, 0},
                                             win32::shutdown_enabled ? SE_PRIVILEGE_ENABLED : 0};
    }
    // Must follow the filling of previous_state, which records the old value. Passing that record
    // back as new_state undoes this change.
    if (touches) win32::shutdown_enabled = enable;
    // NT reports a privilege the token lacks after succeeding with the rest.
    SetLastError(not_all ? ERROR_NOT_ALL_ASSIGNED : ERROR_SUCCESS);
    return TRUE;
}
