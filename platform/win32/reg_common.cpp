/*
 * Turns a key handle and a subkey text into a location with its hive loaded, and turns stored
 * names and data into what the ANSI callers expect. A RegCall comes first: it takes the state lock
 * and finds the machine, and its status() must be ERROR_SUCCESS before key(), machine() or admin()
 * is used, since those dereference the machine. read_key() and locate() then load the hive into
 * the caller's object, on which list_subkeys() and the callers work.
 */
#include "reg_common.h"

#include "ansi.h"
#include "machine/registry_files.h"

#include <algorithm>
#include <cstring>

namespace win32 {
namespace {

// The table has no lock of its own; it is reached with state().mutex held.
KeyTable& key_table() {
    static KeyTable t;
    return t;
}

// Folds ASCII letters only; every other character compares by its code.
char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c; }

bool name_less(const std::u16string& a, const std::u16string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char16_t x, char16_t y) { return upper(x) < upper(y); });
}

bool same_name(const std::u16string& a, const std::u16string& b) { return !name_less(a, b) && !name_less(b, a); }

}  // namespace

void ResetRegistryForTests() {
    std::lock_guard lock(state().mutex);
    key_table().clear();
}

// The lock is declared before the machine pointer and so is taken before machine_of() touches the
// state.
RegCall::RegCall() : lock_(state().mutex), machine_(machine_of(state())) {}

KeyTable& RegCall::keys() { return key_table(); }

const OpenKey* RegCall::key(HKEY h) {
    return key_table().get(h, machine_->folder(), admin());
}

LONG code_of(const machine::FileStatus& s) { return static_cast<LONG>(s.code); }
LONG code_of(const hive::Status& s) { return static_cast<LONG>(machine::registry_code(s.code)); }

LONG read_key(machine::Machine& m, const OpenKey& k, hive::Hive& h) {
    if (k.where.is_root()) return ERROR_SUCCESS;
    if (machine::FileStatus s = machine::load_hive(m, *k.where.hive, h); !s.ok()) return code_of(s);
    // An ordinary handle was given out for a key that existed, so its absence now means deletion;
    // a predefined root has no such proof.
    if (!h.open_key(k.where.path).ok()) return k.predefined ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    return ERROR_SUCCESS;
}

LONG locate(machine::Machine& m, const OpenKey& base, std::u16string_view sub, hive::Hive& h,
            machine::KeyLocation& out) {
    if (machine::FileStatus s = machine::descend(base.where, sub, out); !s.ok()) return code_of(s);
    if (out.is_root()) return ERROR_SUCCESS;
    // A base above the hives has nothing to check, so the hive that `sub` leads into is loaded.
    // Otherwise read_key() loads the base's hive and stops the call if the base itself is gone.
    if (base.where.is_root()) {
        if (machine::FileStatus s = machine::load_hive(m, *out.hive, h); !s.ok()) return code_of(s);
    } else if (LONG r = read_key(m, base, h)) {
        return r;
    }
    // Resolving reads the control set from the hive, so it has to follow the load.
    if (out.hive == machine::HiveId::system) {
        if (machine::FileStatus s = machine::resolve_control_set(h, out.path); !s.ok()) return code_of(s);
    }
    return ERROR_SUCCESS;
}

std::vector<std::u16string> list_subkeys(const machine::KeyLocation& where, const hive::Hive& h) {
    std::vector<std::u16string> names;
    if (where.is_root()) {
        for (const auto& mh : machine::mounted_hives(where.root)) names.push_back(mh.name);
        return names;
    }
    hive::Result<std::vector<std::u16string>> r = h.subkeys(where.path);
    if (!r.ok()) return names;
    names = std::move(r.value);
    if (where.hive == machine::HiveId::system && where.path.empty() && machine::current_control_set(h)) {
        std::u16string link(machine::kCurrentControlSet);
        // The search relies on the hive's names being in name_less order, and inserting at its
        // result keeps them so. A stored key of that name is not listed twice.
        auto it = std::lower_bound(names.begin(), names.end(), link, name_less);
        if (it == names.end() || !same_name(*it, link)) names.insert(it, link);
    }
    return names;
}

bool is_text_type(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

std::vector<std::uint8_t> data_to_ansi(DWORD type, const std::vector<std::uint8_t>& stored) {
    if (!is_text_type(type)) return stored;
    // Units are stored low byte first: 41 00 is 0x0041. An odd last byte is dropped, so 5 bytes
    // give 2 units.
    std::u16string units(stored.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(stored[2 * i] | stored[2 * i + 1] << 8);
    std::string a = utf16_to_ansi(units);
    return {a.begin(), a.end()};
}

std::vector<std::uint8_t> data_from_ansi(DWORD type, const BYTE* data, DWORD size) {
    // Comes before any use of `data`, which may be null when the size is 0.
    if (size == 0) return {};
    if (!is_text_type(type)) return {data, data + size};
    std::u16string units = ansi_to_utf16(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<std::uint8_t> out;
    out.reserve(units.size() * 2);
    for (char16_t c : units) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

LONG copy_data(const std::vector<std::uint8_t>& d, LPBYTE out, LPDWORD size) {
    // A caller may leave out both pointers, but a buffer without its size cannot be filled.
    if (!size) return out ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    const auto n = static_cast<DWORD>(d.size());
    if (out && *size < n) {
        *size = n;
        return ERROR_MORE_DATA;
    }
    if (out && n) std::memcpy(out, d.data(), n);
    *size = n;
    return ERROR_SUCCESS;
}

LONG copy_name(const std::string& name, LPSTR out, LPDWORD chars) {
    if (!out || !chars) return ERROR_INVALID_PARAMETER;
    // Room for the NUL is required: a name of 5 characters needs 6. On failure `*chars` is left as
    // it was, unlike the size in copy_data().
    if (*chars <= name.size()) return ERROR_MORE_DATA;
    std::memcpy(out, name.data(), name.size());
    out[name.size()] = '\0';
    *chars = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

void put_filetime(std::uint64_t t, PFILETIME out) {
    if (!out) return;
    out->dwLowDateTime = static_cast<DWORD>(t & 0xFFFFFFFFu);
    out->dwHighDateTime = static_cast<DWORD>(t >> 32);
}

}  // namespace win32
