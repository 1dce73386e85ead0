/*
 * Renames a file on the machine's volumes, refusing while an open handle uses either name. The
 * open-handle check, the check for an existing target and the rename run under one hold of the
 * state lock.
 */
#include "win32/movefile.h"

#include "files.h"
#include "machine/dos_path.h"
#include "state.h"

#include <cctype>

namespace {

// The name of a file as an open handle's data know it.
bool file_key(const char* path, std::string& key) {
    // A nonzero result of the parser is an error. Otherwise the parts are joined in upper case, so
    // winnt\boot.ini on C gives C:\WINNT\BOOT.INI after the letter as parsed.
    machine::DosPath p;
    if (machine::parse_dos_path(path, p)) return false;
    key = std::string(1, p.letter) + ":";
    for (const std::string& part : p.parts) {
        key += "\\";
        for (char c : part) key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return true;
}

}  // namespace

BOOL MoveFileExA(LPCSTR existing, LPCSTR new_name, DWORD flags) {
    if (!existing || !new_name) return win32::fail(ERROR_INVALID_PARAMETER);
    win32::State& s = win32::state();
    std::lock_guard lock(s.mutex);
    machine::Machine* m = win32::machine_of(s);
    if (!m) return FALSE;
    std::string from, to;
    // A name that does not parse skips only this check; the file calls below still receive it and
    // report their own error.
    if (file_key(existing, from) && file_key(new_name, to)) {
        bool busy = false;
        s.handles.for_each([&](const win32::Object& o) {
            if (o.kind == win32::Object::Kind::file && o.file && (o.file->key == from || o.file->key == to)) busy = true;
        });
        if (busy) return win32::fail(ERROR_SHARING_VIOLATION);
    }
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
        bool found = false;
        machine::FileStatus st = m->files().exists(new_name, found);
        if (!st.ok()) return win32::fail(st.code);
        if (found) return win32::fail(ERROR_ALREADY_EXISTS);
    }
    machine::FileStatus st = m->files().rename_file(existing, new_name);
    if (!st.ok()) return win32::fail(st.code);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
