// Opening, creating, closing and deleting keys.
#include "ansi.h"
#include "reg_common.h"

#include "machine/registry_files.h"

using win32::OpenKey;
using win32::RegCall;

namespace {

// A null text becomes the empty one, so RegOpenKeyExA treats both alike.
std::u16string text(LPCSTR s) { return s ? win32::ansi_to_utf16(s) : std::u16string(); }

// The key at `where` (path with its stored case) becomes a new handle.
LONG hand_out(RegCall& c, const machine::KeyLocation& where, REGSAM desired, PHKEY result) {
    bool writable = win32::may_write(where, c.admin());
    REGSAM granted = win32::specific_rights(desired, writable);
    // Asking outright for a write right fails where the user may not write, while MAXIMUM_ALLOWED
    // was already reduced to KEY_READ there and passes.
    if ((granted & win32::kWriteRights) && !writable) return ERROR_ACCESS_DENIED;
    // The folder ties the handle to this machine; get() refuses it under another.
    HKEY h = c.keys().add({where, granted, false, c.machine().folder()});
    if (!h) return ERROR_NOT_ENOUGH_MEMORY;
    *result = h;
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM desired, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    RegCall c;
    if (LONG r = c.status()) return r;
    const OpenKey* base = c.key(key);
    if (!base) return ERROR_INVALID_HANDLE;
    hive::Hive h;
    machine::KeyLocation where;
    if (LONG r = win32::locate(c.machine(), *base, text(sub_key), h, where)) return r;
    if (!where.is_root()) {
        // Fails for a missing key, since locate() does not check that. Its value is the path in
        // stored case, which the handle keeps.
        hive::Result<std::u16string> stored = h.open_key(where.path);
        if (!stored.ok()) return win32::code_of(stored.status);
        where.path = stored.value;
    }
    return hand_out(c, where, desired, result);
}

LONG RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR class_name, DWORD options,
                     REGSAM desired, void* security, PHKEY result, LPDWORD disposition) {
    if (!result || !sub_key) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // Refused before anything is looked up, even if the key already exists.
    if (options & REG_OPTION_VOLATILE) return ERROR_NOT_SUPPORTED;
    RegCall c;
    if (LONG r = c.status()) return r;
    const OpenKey* base = c.key(key);
    if (!base) return ERROR_INVALID_HANDLE;
    const std::u16string sub = text(sub_key);
    hive::Hive h;
    machine::KeyLocation where;
    // No key but the hives can be right below HKEY_LOCAL_MACHINE and HKEY_USERS.
    if (base->where.is_root() && machine::descend(base->where, sub, where).code == ERROR_FILE_NOT_FOUND)
        return ERROR_ACCESS_DENIED;
    if (LONG r = win32::locate(c.machine(), *base, sub, h, where)) return r;
    bool created = false;
    if (!where.is_root()) {
        hive::Result<std::u16string> stored = h.open_key(where.path);
        // Only a plain absence leads on to creating the key; any other error ends the call, so a
        // hive that could not be read properly is not written back.
        if (!stored.ok() && stored.status.code != hive::Errc::not_found) return win32::code_of(stored.status);
        if (!stored.ok()) {
            // Creating takes both the right on the base handle and the user's leave to write in
            // the hive. Opening an existing key skips this test.
            if (!(base->granted & KEY_CREATE_SUB_KEY) || !win32::may_write(where, c.admin()))
                return ERROR_ACCESS_DENIED;
            if (hive::Result<bool> r = h.create_key(where.path); !r.ok()) return win32::code_of(r.status);
            // `h` is this call's own copy, and the next call reads the hive again: without saving,
            // the new key would be lost on return.
            if (machine::FileStatus s = machine::save_hive(c.machine(), *where.hive, h); !s.ok())
                return win32::code_of(s);
            // Read back to get the path as it is now stored, for the handle.
            stored = h.open_key(where.path);
            created = true;
        }
        where.path = stored.value;
    }
    if (LONG r = hand_out(c, where, desired, result)) return r;
    // Written only once a handle has been given out.
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    // The predefined roots occupy no slot, so closing one has nothing to release and needs no
    // lock.
    if (key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_USERS)
        return ERROR_SUCCESS;
    RegCall c;
    // status() is not asked, as removing a handle needs no machine: keys can be closed even when
    // it cannot be loaded.
    return c.keys().remove(key) ? ERROR_SUCCESS : static_cast<LONG>(ERROR_INVALID_HANDLE);
}

LONG RegDeleteKeyA(HKEY key, LPCSTR sub_key) {
    if (!sub_key) return ERROR_INVALID_PARAMETER;
    RegCall c;
    if (LONG r = c.status()) return r;
    const OpenKey* base = c.key(key);
    if (!base) return ERROR_INVALID_HANDLE;
    hive::Hive h;
    machine::KeyLocation where;
    if (LONG r = win32::locate(c.machine(), *base, text(sub_key), h, where)) return r;
    // A location above the hives has no hive to delete from, and `where.hive` below may be used
    // only past this point.
    if (where.is_root()) return ERROR_ACCESS_DENIED;
    hive::Result<std::u16string> stored = h.open_key(where.path);
    if (!stored.ok()) return win32::code_of(stored.status);
    // A hive's root key, HKEY_CLASSES_ROOT's among them, cannot go.
    if (stored.value.empty() || where.path == machine::root_location(where.root).path ||
        !win32::may_write(where, c.admin()))
        return ERROR_ACCESS_DENIED;
    // Changes the copy in memory; the save that follows makes it last. Handles open on the key
    // stay in the table, and their next use gets ERROR_KEY_DELETED from read_key().
    if (hive::Status s = h.delete_key(stored.value, false); !s.ok()) return win32::code_of(s);
    if (machine::FileStatus s = machine::save_hive(c.machine(), *where.hive, h); !s.ok()) return win32::code_of(s);
    return ERROR_SUCCESS;
}
