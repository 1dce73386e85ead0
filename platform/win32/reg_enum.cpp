// Listing subkeys and values, and what RegQueryInfoKeyA tells of a key.
#include "ansi.h"
#include "reg_common.h"

#include <algorithm>

using win32::OpenKey;
using win32::RegCall;

namespace {

// The common start of the three calls below: machine, handle, right, then the hive. The status is
// checked first because the key lookup needs a machine. `right` is a single bit here, so any
// overlap with the granted rights means it is held. For a root above its hives `h` stays unread,
// and the callers must test is_root() before asking it anything.
LONG key_for(RegCall& c, HKEY key, REGSAM right, const OpenKey*& k, hive::Hive& h) {
    if (LONG r = c.status()) return r;
    k = c.key(key);
    if (!k) return ERROR_INVALID_HANDLE;
    if (!(k->granted & right)) return ERROR_ACCESS_DENIED;
    return win32::read_key(c.machine(), *k, h);
}

// A hive's root has the empty path, and a separator in front of the name would be wrong there: ""
// and Software give Software, Software and Classes give Software\Classes.
std::u16string child_path(const machine::KeyLocation& where, const std::u16string& name) {
    return where.path.empty() ? name : where.path + u'\\' + name;
}

}  // namespace

// The list is built anew on each call, so an index means a position in the present state; a key
// created or deleted between calls can shift those after it.
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved, LPSTR class_name,
                   LPDWORD class_size, PFILETIME last_write) {
    if (reserved || !name || !name_size || (class_name && !class_size)) return ERROR_INVALID_PARAMETER;
    RegCall c;
    const OpenKey* k = nullptr;
    hive::Hive h;
    if (LONG r = key_for(c, key, KEY_ENUMERATE_SUB_KEYS, k, h)) return r;
    std::vector<std::u16string> names = win32::list_subkeys(k->where, h);
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    hive::KeyInfo info;
    // Mounted hives have no key in `h` to ask, so their class and time keep the defaults of
    // `info`.
    if (!k->where.is_root()) {
        std::u16string path = child_path(k->where, names[index]);
        // CurrentControlSet is listed as a link, so its path must be turned into the real set
        // before key_info() is asked. Only `path` changes; the caller still gets the listed name.
        if (k->where.hive == machine::HiveId::system) machine::resolve_control_set(h, path);
        // A failed lookup does not end the listing: the name is still given, with default details.
        if (hive::Result<hive::KeyInfo> r = h.key_info(path); r.ok()) info = r.value;
    }
    if (class_name) {
        if (LONG r = win32::copy_name(win32::utf16_to_ansi(info.class_name), class_name, class_size)) return r;
    }
    if (LONG r = win32::copy_name(win32::utf16_to_ansi(names[index]), name, name_size)) return r;
    win32::put_filetime(info.last_write, last_write);
    return ERROR_SUCCESS;
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved, LPDWORD type,
                   LPBYTE data, LPDWORD data_size) {
    if (reserved || !name || !name_size || (data && !data_size)) return ERROR_INVALID_PARAMETER;
    RegCall c;
    const OpenKey* k = nullptr;
    hive::Hive h;
    if (LONG r = key_for(c, key, KEY_QUERY_VALUE, k, h)) return r;
    std::vector<hive::Value> values;
    if (!k->where.is_root()) {
        hive::Result<std::vector<hive::Value>> r = h.values(k->where.path);
        if (!r.ok()) return win32::code_of(r.status);
        values = std::move(r.value);
    }
    // Also ends the listing for a root above its hives, where `values` stays empty.
    if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
    const hive::Value& v = values[index];
    // A name buffer that is too small returns here, before type and data are touched.
    if (LONG r = win32::copy_name(win32::utf16_to_ansi(v.name), name, name_size)) return r;
    // Set before the data is copied, so a caller told ERROR_MORE_DATA already knows the type.
    if (type) *type = v.type;
    return win32::copy_data(win32::data_to_ansi(v.type, v.data), data, data_size);
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR class_name, LPDWORD class_size, LPDWORD reserved, LPDWORD subkeys,
                      LPDWORD max_subkey_len, LPDWORD max_class_len, LPDWORD values, LPDWORD max_value_name_len,
                      LPDWORD max_value_len, LPDWORD security_size, PFILETIME last_write) {
    if (reserved || (class_name && !class_size)) return ERROR_INVALID_PARAMETER;
    RegCall c;
    const OpenKey* k = nullptr;
    hive::Hive h;
    if (LONG r = key_for(c, key, KEY_QUERY_VALUE, k, h)) return r;
    hive::KeyInfo info;
    if (!k->where.is_root()) {
        hive::Result<hive::KeyInfo> r = h.key_info(k->where.path);
        if (!r.ok()) return win32::code_of(r.status);
        info = r.value;
    }
    // The counts of the list RegEnumKeyExA walks, links and mounted hives included.
    std::vector<std::u16string> names = win32::list_subkeys(k->where, h);
    // Replaces the hive's own count, which lacks a CurrentControlSet that was only added to the
    // list.
    info.subkey_count = static_cast<std::uint32_t>(names.size());
    std::uint32_t max_class = 0;
    for (const auto& n : names) {
        // The listed names can only raise the hive's figure: with ControlSet001 (13 characters) as
        // the longest stored name, the CurrentControlSet link makes it 17.
        info.max_subkey_name = std::max(info.max_subkey_name, static_cast<std::uint32_t>(n.size()));
        if (k->where.is_root()) continue;
        std::u16string path = child_path(k->where, n);
        // The link has no class of its own; the set it stands for is measured.
        if (k->where.hive == machine::HiveId::system) machine::resolve_control_set(h, path);
        if (hive::Result<hive::KeyInfo> r = h.key_info(path); r.ok())
            max_class = std::max(max_class, static_cast<std::uint32_t>(r.value.class_name.size()));
    }
    if (class_name) {
        // A class buffer that is too small ends the call before any of the counts below are
        // written.
        if (LONG r = win32::copy_name(win32::utf16_to_ansi(info.class_name), class_name, class_size)) return r;
    }
    if (subkeys) *subkeys = info.subkey_count;
    if (max_subkey_len) *max_subkey_len = info.max_subkey_name;
    if (max_class_len) *max_class_len = max_class;
    if (values) *values = info.value_count;
    if (max_value_name_len) *max_value_name_len = info.max_value_name;
    if (max_value_len) *max_value_len = info.max_value_data;
    if (security_size) *security_size = 0;
    win32::put_filetime(info.last_write, last_write);
    return ERROR_SUCCESS;
}
