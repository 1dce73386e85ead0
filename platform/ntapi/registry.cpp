// The Rtl registry calls over the machine's hive files. Each call reads the
// hive anew; a write commits it (and SYSTEM's alternate) at once, so a direct
// edit of a hive file is never undone by a later write.
#include "machine/registry_files.h"
#include "machine/registry_keys.h"
#include "state.h"
#include "threads.h"

#include <optional>
#include <vector>

namespace nt {
namespace {

// Folds ASCII letters only; other characters have to match exactly.
char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c; }

// Removes the prefix from the view, ignoring case. On a mismatch the view is left as it was, so
// callers can try one prefix after another.
bool take(std::u16string_view& s, std::u16string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (upper(s[i]) != upper(prefix[i])) return false;
    s.remove_prefix(prefix.size());
    return true;
}

struct KeyPath {
    machine::HiveId hive = machine::HiveId::system;
    std::u16string path;  // inside the hive
};

// Builds the full registry path first, whatever it is relative to, and then splits it into a hive
// and a path inside that hive. "Session Manager" relative to RTL_REGISTRY_CONTROL ends up in the
// system hive as "CurrentControlSet\Control\Session Manager"; load() or ChangeKey() resolves the
// control set later. A null path counts as empty.
NTSTATUS key_path(ULONG relative_to, const char16_t* path, KeyPath& out) {
    std::u16string_view p = path ? std::u16string_view(path) : std::u16string_view();
    std::u16string full;
    // The optional bit only matters to the query's handling of an unreadable key, so it is masked
    // off before the root is chosen.
    switch (relative_to & ~RTL_REGISTRY_OPTIONAL) {
        case RTL_REGISTRY_ABSOLUTE: full = p; break;
        case RTL_REGISTRY_CONTROL: full = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control"; break;
        case RTL_REGISTRY_SERVICES: full = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services"; break;
        default: return STATUS_INVALID_PARAMETER;
    }
    if ((relative_to & ~RTL_REGISTRY_OPTIONAL) != RTL_REGISTRY_ABSOLUTE && !p.empty()) {
        if (p.front() != u'\\') full += u'\\';
        full += p;
    }
    std::u16string_view rest = full;
    if (!take(rest, u"\\Registry\\Machine\\")) return STATUS_OBJECT_PATH_NOT_FOUND;
    if (take(rest, u"SYSTEM"))
        out.hive = machine::HiveId::system;
    else if (take(rest, u"SOFTWARE"))
        out.hive = machine::HiveId::software;
    else
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // Rejects names that merely begin with a hive's name, such as "SYSTEMX". An empty rest is
    // allowed and names the hive's root key.
    if (!rest.empty() && rest.front() != u'\\') return STATUS_OBJECT_NAME_NOT_FOUND;
    while (!rest.empty() && rest.front() == u'\\') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == u'\\') rest.remove_suffix(1);
    out.path = rest;
    return STATUS_SUCCESS;
}

NTSTATUS hive_status(const hive::Status& st) {
    switch (st.code) {
        case hive::Errc::ok: return STATUS_SUCCESS;
        case hive::Errc::not_found: return STATUS_OBJECT_NAME_NOT_FOUND;
        case hive::Errc::invalid: return STATUS_INVALID_PARAMETER;
        case hive::Errc::too_large: return STATUS_INSUFFICIENT_RESOURCES;
        default: return STATUS_UNSUCCESSFUL;
    }
}

// The hive of the key with CurrentControlSet resolved, under the lock.
NTSTATUS load(KeyPath& k, hive::Hive& h) {
    // The lock covers only the reading of the hive into the caller's own copy. Query routines
    // therefore run later with this lock released, on data that no other thread changes.
    sim::State& s = sim::state();
    std::lock_guard lock(s.mutex);
    machine::Machine* m = sim::machine_of(s);
    if (!m) return STATUS_UNSUCCESSFUL;
    if (machine::FileStatus st = machine::load_hive(*m, k.hive, h); !st.ok()) return sim::status_of(st.code);
    if (k.hive == machine::HiveId::system) {
        if (machine::FileStatus st = machine::resolve_control_set(h, k.path); !st.ok()) return sim::status_of(st.code);
    }
    return STATUS_SUCCESS;
}

// Data as a routine gets them: string values end with a terminator, and
// two zero bytes more follow, so no routine reads past the block.
std::vector<std::uint8_t> padded(const std::vector<std::uint8_t>& data, ULONG type, ULONG& length) {
    std::vector<std::uint8_t> out(data);
    bool text = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
    // A string value that is empty, has an odd size or lacks a final zero pair is completed here.
    // Three bytes 41 00 42 first get one zero to make whole characters, then a terminator, so
    // length becomes 6.
    if (text && (out.size() < 2 || out[out.size() - 1] != 0 || out[out.size() - 2] != 0 || out.size() % 2)) {
        if (out.size() % 2) out.push_back(0);
        out.push_back(0);
        out.push_back(0);
    }
    // Taken before the two spare bytes are added: the routine is told the value's length, not the
    // block's.
    length = static_cast<ULONG>(out.size());
    out.push_back(0);
    out.push_back(0);
    return out;
}

// Hands one value to the entry's routine. The block lives only for the duration of the call, so a
// routine that wants the data later must copy them.
NTSTATUS deliver(const RTL_QUERY_REGISTRY_TABLE& e, const std::u16string& name, ULONG type,
                 const std::vector<std::uint8_t>& data, PVOID context) {
    ULONG length = 0;
    std::vector<std::uint8_t> d = padded(data, type, length);
    if (type == REG_MULTI_SZ && !(e.Flags & RTL_QUERY_REGISTRY_NOEXPAND)) {
        // One call per string, up to the empty one or the value's end.
        std::size_t at = 0;
        // For "ab", "c" and the closing empty string, 12 bytes in all, the routine gets 6 bytes at
        // offset 0 and 4 bytes at offset 6; at offset 10 end equals at and the loop stops. Each
        // length includes the string's terminator.
        while (at + 2 <= length) {
            std::size_t end = at;
            while (end + 2 <= length && (d[end] | d[end + 1]) != 0) end += 2;
            if (end == at) break;
            ULONG bytes = static_cast<ULONG>(end - at + 2);
            // Any nonzero status from the routine stops the delivery and becomes the result of the
            // whole query.
            if (NTSTATUS st = e.QueryRoutine(name.c_str(), REG_SZ, d.data() + at, bytes, context, e.EntryContext))
                return st;
            at = end + 2;
        }
        return STATUS_SUCCESS;
    }
    // Only the type changes; the text is passed on as stored.
    if (type == REG_EXPAND_SZ && !(e.Flags & RTL_QUERY_REGISTRY_NOEXPAND)) type = REG_SZ;
    return e.QueryRoutine(name.c_str(), type, d.data(), length, context, e.EntryContext);
}

// Stores a value straight into the caller's variable. EntryContext must point to a ULONG for
// REG_DWORD and to a UNICODE_STRING with its own buffer for strings; the type of the value, not
// the table, decides which is written.
NTSTATUS direct(const RTL_QUERY_REGISTRY_TABLE& e, ULONG type, const std::vector<std::uint8_t>& data) {
    if (!e.EntryContext) return STATUS_INVALID_PARAMETER;
    if (type == REG_DWORD) {
        if (data.size() != 4) return STATUS_INVALID_PARAMETER;
        // The bytes are little-endian: 78 56 34 12 gives 0x12345678.
        ULONG v = ULONG{data[0]} | ULONG{data[1]} << 8 | ULONG{data[2]} << 16 | ULONG{data[3]} << 24;
        *static_cast<ULONG*>(e.EntryContext) = v;
        return STATUS_SUCCESS;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) return STATUS_NOT_SUPPORTED;
    auto* u = static_cast<UNICODE_STRING*>(e.EntryContext);
    std::u16string text = hive::sz_from_bytes(data);
    std::size_t bytes = text.size() * 2;
    // Room for the terminator is required although Length leaves it out: three characters need a
    // MaximumLength of 8 and give a Length of 6. No buffer is allocated for a null Buffer.
    if (!u->Buffer || bytes + 2 > u->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
    for (std::size_t i = 0; i < text.size(); ++i) u->Buffer[i] = text[i];
    u->Buffer[text.size()] = 0;
    u->Length = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS RtlQueryRegistryValues(ULONG relative_to, const char16_t* path, RTL_QUERY_REGISTRY_TABLE* table,
                                PVOID context, PVOID) {
    sim::cancellation_point();
    if (!table) return STATUS_INVALID_PARAMETER;
    KeyPath k;
    if (NTSTATUS st = key_path(relative_to, path, k)) return st;
    hive::Hive h;
    if (NTSTATUS st = load(k, h)) return st;
    hive::Result<std::vector<hive::Value>> values = h.values(k.path);
    // The optional bit forgives only a failure to read the key's values. Errors from key_path()
    // and load() have already been returned.
    if (!values.ok()) return (relative_to & RTL_REGISTRY_OPTIONAL) ? STATUS_SUCCESS : hive_status(values.status);
    // The table ends at the first entry with neither a routine nor a name, so callers must supply
    // such an entry.
    for (RTL_QUERY_REGISTRY_TABLE* e = table; e->QueryRoutine || e->Name; ++e) {
        // Flags are checked as each entry is reached, so earlier entries may already have been
        // delivered when this fails.
        if (e->Flags & (RTL_QUERY_REGISTRY_SUBKEY | RTL_QUERY_REGISTRY_TOPKEY | RTL_QUERY_REGISTRY_NOVALUE |
                        RTL_QUERY_REGISTRY_DELETE))
            return STATUS_NOT_SUPPORTED;
        bool is_direct = (e->Flags & RTL_QUERY_REGISTRY_DIRECT) != 0;
        if (!is_direct && !e->QueryRoutine) return STATUS_INVALID_PARAMETER;
        if (!e->Name) {
            if (is_direct) return STATUS_INVALID_PARAMETER;
            for (const hive::Value& v : values.value)
                if (NTSTATUS st = deliver(*e, v.name, v.type, v.data, context)) return st;
            continue;
        }
        std::u16string name = e->Name;
        const hive::Value* found = nullptr;
        for (const hive::Value& v : values.value) {
            std::u16string_view n = v.name;
            // Equal sizes turn the prefix test into a whole-name comparison. take() shortens only
            // the local view n, never the stored name.
            if (n.size() == name.size() && take(n, name)) found = &v;
        }
        if (!found) {
            if (e->Flags & RTL_QUERY_REGISTRY_REQUIRED) return STATUS_OBJECT_NAME_NOT_FOUND;
            // Without a default, a missing value that is not required is passed over silently.
            if (e->DefaultType == REG_NONE) continue;
            const auto* b = static_cast<const std::uint8_t*>(e->DefaultData);
            std::vector<std::uint8_t> data;
            ULONG n = e->DefaultLength;
            // A default string of length 0 runs to its terminator.
            if (n == 0 && b && (e->DefaultType == REG_SZ || e->DefaultType == REG_EXPAND_SZ))
                n = static_cast<ULONG>(2 * (std::u16string_view(static_cast<const char16_t*>(e->DefaultData)).size() + 1));
            // For a default L"ab" with length 0, n is 2 * (2 + 1) = 6. Null default data leave the
            // value empty.
            if (b) data.assign(b, b + n);
            NTSTATUS st = is_direct ? direct(*e, e->DefaultType, data) : deliver(*e, name, e->DefaultType, data, context);
            if (st) return st;
            continue;
        }
        // A found value is reported with the hive's spelling of its name, a default with the
        // table's.
        NTSTATUS st = is_direct ? direct(*e, found->type, found->data)
                                : deliver(*e, found->name, found->type, found->data, context);
        if (st) return st;
    }
    return STATUS_SUCCESS;
}

namespace {

// Loads the hive of `path`, lets `change` alter its key and saves the hive.
template <class Change>
NTSTATUS ChangeKey(ULONG relative_to, const char16_t* path, Change change) {
    KeyPath k;
    if (NTSTATUS st = key_path(relative_to, path, k)) return st;
    sim::State& s = sim::state();
    // The lock is held from loading to saving. Releasing it in between would let another writer's
    // change be overwritten by this older copy.
    std::lock_guard lock(s.mutex);
    machine::Machine* m = sim::machine_of(s);
    if (!m) return STATUS_UNSUCCESSFUL;
    hive::Hive h;
    if (machine::FileStatus st = machine::load_hive(*m, k.hive, h); !st.ok()) return sim::status_of(st.code);
    if (k.hive == machine::HiveId::system) {
        if (machine::FileStatus st = machine::resolve_control_set(h, k.path); !st.ok()) return sim::status_of(st.code);
    }
    // An error leaves before the save, so a change that failed halfway is dropped with the local
    // copy and the file stays as it was.
    if (NTSTATUS st = change(h, k.path)) return st;
    if (machine::FileStatus st = machine::save_hive(*m, k.hive, h); !st.ok()) return sim::status_of(st.code);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS RtlWriteRegistryValue(ULONG relative_to, const char16_t* path, const char16_t* value_name, ULONG type,
                               const void* data, ULONG length) {
    sim::cancellation_point();
    if (length > 0 && !data) return STATUS_INVALID_PARAMETER;
    return ChangeKey(relative_to, path, [&](hive::Hive& h, const auto& key) -> NTSTATUS {
        // A missing key is created first, so a write does not depend on the key being there.
        if (hive::Result<bool> r = h.create_key(key); !r.ok()) return hive_status(r.status);
        const auto* b = static_cast<const std::uint8_t*>(data);
        // A null name means the value with the empty name, here and when deleting.
        std::u16string name = value_name ? value_name : u"";
        if (hive::Status st = h.set_value(key, name, type, {b, b + length}); !st.ok()) return hive_status(st);
        return STATUS_SUCCESS;
    });
}

NTSTATUS RtlDeleteRegistryValue(ULONG relative_to, const char16_t* path, const char16_t* value_name) {
    sim::cancellation_point();
    return ChangeKey(relative_to, path, [&](hive::Hive& h, const auto& key) -> NTSTATUS {
        // Nothing is created here: a value that is not there gives STATUS_OBJECT_NAME_NOT_FOUND,
        // and the hive is not saved.
        if (hive::Status st = h.delete_value(key, value_name ? value_name : u""); !st.ok()) return hive_status(st);
        return STATUS_SUCCESS;
    });
}

}  // namespace nt
