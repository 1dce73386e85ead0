// Reading, writing and deleting values.
#include "ansi.h"
#include "reg_common.h"

#include "machine/registry_files.h"

using win32::OpenKey;
using win32::RegCall;

namespace {

// A null name and an empty one both become the empty name, so the hive can't tell them apart.
std::u16string value_name(LPCSTR s) { return s ? win32::ansi_to_utf16(s) : std::u16string(); }

// The key behind the handle with its hive read, when it has the right.
LONG key_for(RegCall& c, HKEY key, REGSAM right, const OpenKey*& k, hive::Hive& h) {
    // The first failing check decides the error: call status, handle, right, then reading the
    // hive. Callers may use k and h only after a zero result.
    if (LONG r = c.status()) return r;
    k = c.key(key);
    if (!k) return ERROR_INVALID_HANDLE;
    if (!(k->granted & right)) return ERROR_ACCESS_DENIED;
    return win32::read_key(c.machine(), *k, h);
}

}  // namespace

LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD data_size) {
    // Null data with a size pointer is allowed and asks for the size alone.
    if (reserved || (data && !data_size)) return ERROR_INVALID_PARAMETER;
    RegCall c;
    const OpenKey* k = nullptr;
    hive::Hive h;
    if (LONG r = key_for(c, key, KEY_QUERY_VALUE, k, h)) return r;
    if (k->where.is_root()) return ERROR_FILE_NOT_FOUND;
    hive::Result<hive::Value> v = h.query_value(k->where.path, value_name(name));
    if (!v.ok()) return win32::code_of(v.status);
    // Stored before the copy, so the caller learns the type even when its buffer is too small.
    if (type) *type = v.value.type;
    // The size is that of the ANSI form: "disk map" takes 18 bytes in the hive but is reported as
    // 9.
    return win32::copy_data(win32::data_to_ansi(v.value.type, v.value.data), data, data_size);
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD data_size) {
    // Null data of size zero passes and stores an empty value.
    if (reserved || (!data && data_size)) return ERROR_INVALID_PARAMETER;
    RegCall c;
    const OpenKey* k = nullptr;
    hive::Hive h;
    if (LONG r = key_for(c, key, KEY_SET_VALUE, k, h)) return r;
    if (k->where.is_root()) return ERROR_ACCESS_DENIED;
    std::vector<std::uint8_t> stored = win32::data_from_ansi(type, data, data_size);
    // This changes only the hive in memory. The file changes in save_hive, so returning here
    // leaves it as it was.
    if (hive::Status s = h.set_value(k->where.path, value_name(name), type, stored); !s.ok())
        return win32::code_of(s);
    return win32::code_of(machine::save_hive(c.machine(), *k->where.hive, h));
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
    RegCall c;
    const OpenKey* k = nullptr;
    hive::Hive h;
    if (LONG r = key_for(c, key, KEY_SET_VALUE, k, h)) return r;
    if (k->where.is_root()) return ERROR_FILE_NOT_FOUND;
    if (hive::Status s = h.delete_value(k->where.path, value_name(name)); !s.ok()) return win32::code_of(s);
    return win32::code_of(machine::save_hive(c.machine(), *k->where.hive, h));
}
