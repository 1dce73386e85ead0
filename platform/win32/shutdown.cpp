/*
 * Turns a request to restart Windows into a restart recorded on the loaded machine, then calls an
 * exit hook that by default ends the process. The hook is shared state under the layer's one lock,
 * and setting a null hook brings the default back. Recording comes first, so a refused or failed
 * request never reaches the hook.
 */
#include "folders.h"
#include "token.h"

#include "win32/system.h"

#include <cstdlib>
#include <string>

namespace win32 {
namespace {

void end_process(UINT exit_code) { std::exit(static_cast<int>(exit_code)); }

ExitHook exit_hook = end_process;

}  // namespace

ExitHook SetExitHook(ExitHook hook) {
    std::lock_guard lock(state().mutex);
    ExitHook old = exit_hook;
    exit_hook = hook ? hook : end_process;
    return old;
}

}  // namespace win32

BOOL ExitWindowsEx(UINT flags, DWORD reserved) {
    // EWX_FORCE is masked out, so a reboot passes with or without it. Anything else fails before
    // the machine is loaded.
    if ((flags & ~EWX_FORCE) != EWX_REBOOT) return win32::fail(ERROR_NOT_SUPPORTED);
    win32::ExitHook hook = nullptr;
    {
        win32::State& s = win32::state();
        std::lock_guard lock(s.mutex);
        machine::Machine* m = win32::machine_of(s);
        if (!m) return FALSE;
        // Windows 95 and 98 have no privileges to hold.
        const bool nt = m->config().system.platform == machine::Platform::nt;
        if (nt && !win32::shutdown_privilege_enabled()) return win32::fail(ERROR_PRIVILEGE_NOT_HELD);
        std::string reason = std::string("restart asked by ") + win32::program_path(m->config().system) +
                             " (ExitWindowsEx EWX_REBOOT" + ((flags & EWX_FORCE) ? " | EWX_FORCE)" : ")");
        try {
            m->request_restart(reason);
        } catch (const machine::MachineError&) {
            return win32::fail(ERROR_GEN_FAILURE);
        }
        // Copied under the lock, since SetExitHook may replace it once the lock is released.
        hook = win32::exit_hook;
    }
    // Outside the lock, so the default hook ends the process cleanly.
    hook(0);
    // Reached only with a hook that returns.
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
