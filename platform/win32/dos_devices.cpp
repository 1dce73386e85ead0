/*
 * Turns drive letters into device paths and drive types. The three calls share one machine under
 * the state mutex: one defines or removes a letter's targets, the others read them, so a change
 * shows in the next query. A letter can hold several targets, and the front one decides its drive
 * type. Without a machine they give up before looking at a target.
 */
#include "machine/device_names.h"
#include "state.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// "X:" names the only DOS devices served.
char device_letter(LPCSTR name) {
    // Checked left to right, so a short string stops at its NUL before a later character is read.
    if (!name || !name[0] || name[1] != ':' || name[2] != '\0') return 0;
    // toupper needs an unsigned char value; a negative char would be undefined.
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return c >= 'A' && c <= 'Z' ? c : 0;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && machine::same_object_name(s.substr(0, prefix.size()), prefix);
}

DWORD store_list(const std::string& list, LPSTR target, DWORD size) {
    // The list already counts its closing NULs: a 28-character path needs 28 + 2 = 30 bytes, and
    // at 29 nothing is copied.
    if (!target || size < list.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(target, list.data(), list.size());
    return static_cast<DWORD>(list.size());
}

}  // namespace

DWORD QueryDosDeviceA(LPCSTR name, LPSTR target, DWORD size) {
    win32::State& s = win32::state();
    std::lock_guard lock(s.mutex);
    machine::Machine* m = win32::machine_of(s);
    if (!m) return 0;
    std::string list;
    if (!name) {
        for (char l = 'A'; l <= 'Z'; ++l)
            if (!m->dos_device(l).empty()) list += std::string{l, ':', '\0'};
    } else {
        char l = device_letter(name);
        std::vector<std::string> targets = l ? m->dos_device(l) : std::vector<std::string>{};
        if (targets.empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        for (const std::string& t : targets) list += t + '\0';
    }
    // The second NUL ends the list; with no letter defined, the list is this NUL alone and the
    // result is 1.
    list += '\0';
    return store_list(list, target, size);
}

BOOL DefineDosDeviceA(DWORD flags, LPCSTR name, LPCSTR target) {
    win32::State& s = win32::state();
    std::lock_guard lock(s.mutex);
    machine::Machine* m = win32::machine_of(s);
    if (!m) return FALSE;
    char l = device_letter(name);
    if (!l) return win32::fail(ERROR_INVALID_PARAMETER);
    if (flags & DDD_REMOVE_DEFINITION) {
        if (!target) return m->remove_dos_device(l, nullptr) ? win32::fail(ERROR_FILE_NOT_FOUND) : TRUE;
        // Without an exact match a target that begins with the text given goes.
        for (const std::string& t : m->dos_device(l)) {
            bool match = (flags & DDD_EXACT_MATCH_ON_REMOVE) ? machine::same_object_name(t, target)
                                                             : starts_with_nocase(t, target);
            // Only the first match from the front goes, and the return keeps the loop off a list
            // that has just changed. A nonzero result of remove_dos_device means failure.
            if (match) return m->remove_dos_device(l, &t) ? win32::fail(ERROR_FILE_NOT_FOUND) : TRUE;
        }
        return win32::fail(ERROR_FILE_NOT_FOUND);
    }
    // Only device paths are served, not folders standing in for drives.
    if (!(flags & DDD_RAW_TARGET_PATH) || !target || !target[0]) return win32::fail(ERROR_INVALID_PARAMETER);
    m->define_dos_device(l, target);
    return TRUE;
}

unsigned GetDriveTypeA(LPCSTR root) {
    if (!root || !root[0] || root[1] != ':' || (root[2] != '\0' && (root[2] != '\\' || root[3] != '\0')))
        return DRIVE_NO_ROOT_DIR;
    // device_letter refuses a trailing backslash, so the root is cut to its letter and colon
    // first.
    const char name[3] = {root[0], ':', '\0'};
    char l = device_letter(name);
    if (!l) return DRIVE_NO_ROOT_DIR;
    win32::State& s = win32::state();
    std::lock_guard lock(s.mutex);
    machine::Machine* m = win32::machine_of(s);
    if (!m) return DRIVE_UNKNOWN;
    std::vector<std::string> targets = m->dos_device(l);
    if (targets.empty()) return DRIVE_NO_ROOT_DIR;
    const std::string& t = targets.front();
    if (std::optional<machine::PartitionDevice> dev = machine::parse_partition_device(t)) {
        const machine::Disk* d = m->disk(dev->disk);
        if (!d) return DRIVE_NO_ROOT_DIR;
        // A removable disk counts without a volume, while a fixed one needs a volume behind the
        // letter.
        if (d->media() != machine::Media::fixed) return DRIVE_REMOVABLE;
        return m->volume(l) ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
    }
    if (starts_with_nocase(t, "\\Device\\Floppy")) return DRIVE_REMOVABLE;
    if (starts_with_nocase(t, "\\Device\\CdRom")) return DRIVE_CDROM;
    if (starts_with_nocase(t, "\\Device\\LanmanRedirector")) return DRIVE_REMOTE;
    if (starts_with_nocase(t, "\\Device\\Ramdisk")) return DRIVE_RAMDISK;
    return DRIVE_UNKNOWN;
}
