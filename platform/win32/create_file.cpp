/*
 * Opens and closes the handles of the simulated machine's disks, volumes and files. An open sorts
 * the name by its form, first as a 9x device, then as a physical drive or drive letter, and leaves
 * names without the device prefix to the volume files. Disk and volume opens then check, under the
 * state lock, that the target exists and that no open handle conflicts, before the handle is
 * added. Closing takes the handle out of the same table.
 */
#include "files.h"
#include "kxvxd_device.h"
#include "state.h"

#include <cctype>
#include <string>

namespace {

// The length test comes first in the loop, so a text shorter than the prefix gives false and is
// not read past its end.
bool starts_with_nocase(const std::string& s, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) !=
                                 std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// "\\.\PhysicalDriveN" gives N; -1 otherwise.
int physical_drive(const std::string& name) {
    const char* prefix = "\\\\.\\PhysicalDrive";
    if (!starts_with_nocase(name, prefix)) return -1;
    std::string digits = name.substr(std::char_traits<char>::length(prefix));
    // Three digits at most keep stoi within range: "12" gives 12, while "", "1234" and "1x" give
    // -1.
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(digits);
}

// "\\.\X:" gives X; 0 otherwise.
char volume_letter(const std::string& name) {
    // Exactly six characters, so "\\.\c:" gives 'C' but the same name with a trailing backslash
    // gives 0.
    if (name.size() != 6 || name.compare(0, 4, "\\\\.\\") != 0 || name[5] != ':' ||
        !std::isalpha(static_cast<unsigned char>(name[4])))
        return 0;
    return static_cast<char>(std::toupper(static_cast<unsigned char>(name[4])));
}

constexpr DWORD kData = GENERIC_READ | GENERIC_WRITE;

// NT's sharing rule, for opens that read or write data.
bool conflicts(const win32::Object& a, DWORD access, DWORD share) {
    // An open with neither read nor write access, as for queries, conflicts with nothing.
    // Otherwise each side's access must be allowed by the other's share: a reader sharing only
    // reads is refused while a writer is open.
    if (!(a.access & kData) || !(access & kData)) return false;
    return ((access & GENERIC_READ) && !(a.share & FILE_SHARE_READ)) ||
           ((access & GENERIC_WRITE) && !(a.share & FILE_SHARE_WRITE)) ||
           ((a.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) ||
           ((a.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE));
}

}  // namespace

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, void* security, DWORD disposition, DWORD attributes,
                   HANDLE templ) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string n = name;
    if (std::optional<HANDLE> h = win32::open_9x_device(n)) return *h;
    win32::Object obj;
    int disk = physical_drive(n);
    char letter = volume_letter(n);
    if (disk < 0 && letter == 0) {
        if (n.compare(0, 4, "\\\\.\\") != 0) return win32::open_volume_file(n, access, share, disposition);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Disks and volumes exist already and cannot be created or truncated by an open.
    if (disposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    win32::State& s = win32::state();
    std::lock_guard lock(s.mutex);
    machine::Machine* m = win32::machine_of(s);
    if (!m) return INVALID_HANDLE_VALUE;
    if (disk >= 0) {
        if (!m->disk(disk)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        obj.kind = win32::Object::Kind::disk;
        obj.disk = disk;
    } else {
        if (!m->volume(letter)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        obj.kind = win32::Object::Kind::volume;
        obj.letter = letter;
    }
    obj.access = access;
    obj.share = share;
    // The check and the add below run under one lock, so two conflicting opens cannot both pass.
    bool clash = false;
    s.handles.for_each([&](const win32::Object& o) {
        bool same = o.kind == obj.kind && o.disk == obj.disk && o.letter == obj.letter;
        clash = clash || (same && conflicts(o, access, share));
    });
    if (clash) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = s.handles.add(obj);
    SetLastError(h == INVALID_HANDLE_VALUE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_SUCCESS);
    return h;
}

BOOL CloseHandle(HANDLE h) {
    win32::State& s = win32::state();
    std::lock_guard lock(s.mutex);
    // Removed first, so the handle is gone even when writing back the file below fails.
    std::optional<win32::Object> obj = s.handles.remove(h);
    if (!obj) return win32::fail(ERROR_INVALID_HANDLE);
    // Closing the handle that holds a volume lock releases it, as on NT.
    if (s.machine) s.machine->release_locks(obj->id);
    if (obj->kind == win32::Object::Kind::file && s.machine) return win32::close_volume_file(*s.machine, *obj);
    return TRUE;
}
