/*
 * Works out the full name of the batch file and runs the system's CONVERT.EXE on one drive. A path
 * in BatchFilePath takes the place of the default directory and name. For a conversion, the drive
 * is checked and put into a command line, then the process is started and waited for, and its exit
 * code decides the result.
 */
#include <cstdio>
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/kxpartedit.h"
#include "engine/batch_location.h"
#include "engine/enapi.h"
#include "win32/process.h"
#include "win32/system.h"

const char BatchFileName[] = "KX_AX20.KXB";

void GetBatchFileName(char* out) {
    out[0] = '\0';
    if (BatchFilePath && BatchFilePath[0]) {
        std::size_t n = std::strlen(BatchFilePath);
        // A given path that does not fit with its zero leaves the name empty; the default is not
        // used instead.
        if (n < KX_BATCH_NAME_SIZE) std::memcpy(out, BatchFilePath, n + 1);
        return;
    }
    GetBatchFileDir(out);
    std::strcat(out, BatchFileName);
}

bool kxConvertCommandLine(const char* drive, char* out, u32 size) {
    if (!drive || size < 200) return false;
    char c = drive[0];
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // The tests run left to right, so a short string is never read past its zero. "D:" passes,
    // "D:\" does not.
    if (!letter || drive[1] != ':' || drive[2] != '\0') return false;
    std::snprintf(out, size, "CONVERT.EXE  %s /FS:NTFS /V", drive);
    return true;
}

KXRESULT kxConvertFatToNtfs(const char* drive) {
    if (enEngineHost().bootTime) {
        dprintf("\nkxConvertFatToNtfs: the system's converter cannot run at boot time");
        return KX_ERR_NOT_SUPPORTED;
    }
    char command[200];
    if (!kxConvertCommandLine(drive, command, sizeof command)) return KX_ERR_BAD_ARGUMENT;

    // The full path in the system directory: a program of that name anywhere
    // on the search path must not run with the administrator's rights.
    char program[KX_MAX_PATH + 16];
    UINT n = GetSystemDirectoryA(program, KX_MAX_PATH);
    if (n == 0 || n >= KX_MAX_PATH) return kxConvertOsErr(GetLastError());
    std::strcat(program, program[n - 1] == '\\' ? "CONVERT.EXE" : "\\CONVERT.EXE");

    dprintf("\nkxConvertFatToNtfs: %s (%s)", command, program);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(program, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        DWORD e = GetLastError();
        dprintf("\nkxConvertFatToNtfs: CreateProcess failed %lu", static_cast<unsigned long>(e));
        return kxConvertOsErr(e);
    }
    // Starts as a failure value, and counts only once the wait and the query have both succeeded.
    DWORD code = 1;
    bool waited = WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_OBJECT_0;
    bool known = waited && GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (!known) {
        DWORD e = GetLastError();
        return e ? kxConvertOsErr(e) : KX_ERR_NOT_SUPPORTED;
    }
    if (code != 0) {
        dprintf("\nkxConvertFatToNtfs: CONVERT.EXE ended with exit code %lu", static_cast<unsigned long>(code));
        return KX_ERR_NOT_SUPPORTED;
    }
    return KX_OK;
}
