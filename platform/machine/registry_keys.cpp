/*
 * Turns registry paths into a hive and a key path inside it. A root either stands for a place
 * within one hive or has hives mounted below it by name; descend starts from such a location and
 * walks down a relative path, using up the mount name where there is one. For the system hive,
 * resolve_control_set then replaces the current-set alias with the real control set that
 * Select\Current names.
 */
#include "machine/registry_keys.h"

#include "machine/error.h"

#include <cstdio>

namespace machine {
namespace {

// Folds ASCII letters only; other characters must match exactly in same_name.
char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c; }

bool same_name(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// Splits off the first component; false for an empty one between backslashes.
bool split(std::u16string_view path, std::vector<std::u16string_view>& parts) {
    // The parts are views into path, so the string behind it must outlive them and stay unchanged.
    // Outer backslashes are dropped: "\a\b\" gives a and b, while "a\\b" is refused.
    parts.clear();
    while (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
    while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
    while (!path.empty()) {
        std::size_t sep = path.find(u'\\');
        if (sep == 0) return false;
        parts.push_back(path.substr(0, sep));
        if (sep == std::u16string_view::npos) break;
        path.remove_prefix(sep + 1);
    }
    return true;
}

std::u16string join(const std::vector<std::u16string_view>& parts, std::size_t from) {
    std::u16string s;
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (!s.empty()) s += u'\\';
        s += parts[i];
    }
    return s;
}

}  // namespace

std::vector<MountedHive> mounted_hives(RegistryRoot root) {
    switch (root) {
        case RegistryRoot::local_machine:
            return {{u"SOFTWARE", HiveId::software}, {u"SYSTEM", HiveId::system}};
        case RegistryRoot::users:
            return {{u".DEFAULT", HiveId::default_user}, {hive::utf16(kRegistryUserSid), HiveId::user}};
        default:
            return {};
    }
}

KeyLocation root_location(RegistryRoot root) {
    switch (root) {
        case RegistryRoot::current_user: return {root, HiveId::user, u""};
        case RegistryRoot::classes_root: return {root, HiveId::software, u"Classes"};
        default: return {root, std::nullopt, u""};
    }
}

FileStatus descend(const KeyLocation& base, std::u16string_view sub, KeyLocation& out) {
    std::vector<std::u16string_view> parts;
    if (!split(sub, parts)) return {code::invalid_parameter, "empty key name in \"" + hive::utf8(sub) + "\""};
    out = base;
    if (parts.empty()) return {};
    std::size_t rest = 0;
    // At a root the first component names a mounted hive and does not belong to the key path:
    // "SOFTWARE\Classes" below local_machine gives the software hive and the path "Classes".
    if (base.is_root()) {
        for (const MountedHive& m : mounted_hives(base.root))
            if (same_name(m.name, parts[0])) out.hive = m.hive;
        if (!out.hive) return {code::file_not_found, "no hive " + hive::utf8(parts[0]) + " below the root"};
        rest = 1;
    }
    std::u16string tail = join(parts, rest);
    if (!tail.empty()) out.path = out.path.empty() ? tail : out.path + u'\\' + tail;
    return {};
}

std::optional<std::u16string> current_control_set(const hive::Hive& system) {
    hive::Result<hive::Value> v = system.query_value("Select", "Current");
    if (!v.ok() || v.value.type != hive::reg_dword) return std::nullopt;
    std::optional<std::uint32_t> n = hive::dword_from_bytes(v.value.data);
    // Zero names no set, and the upper limit keeps the number to the three digits of the key name;
    // 1 becomes ControlSet001.
    if (!n || *n == 0 || *n > 999) return std::nullopt;
    char name[16];
    std::snprintf(name, sizeof name, "ControlSet%03u", static_cast<unsigned>(*n));
    // Opening the key proves that the set exists and supplies the name that is returned.
    hive::Result<std::u16string> stored = system.open_key(name);
    if (!stored.ok()) return std::nullopt;
    return stored.value;
}

FileStatus resolve_control_set(const hive::Hive& system, std::u16string& path) {
    std::vector<std::u16string_view> parts;
    if (!split(path, parts)) return {code::invalid_parameter, "empty key name in \"" + hive::utf8(path) + "\""};
    // Paths that do not start with the alias succeed unchanged, so callers can pass in any key
    // path of the system hive.
    if (parts.empty() || !same_name(parts[0], kCurrentControlSet)) return {};
    std::optional<std::u16string> set = current_control_set(system);
    if (!set) return {code::registry_corrupt, "SYSTEM\\Select\\Current names no control set"};
    // The tail is copied out before path is assigned, because parts still point into path.
    std::u16string tail = join(parts, 1);
    path = tail.empty() ? *set : *set + u'\\' + tail;
    return {};
}

}  // namespace machine
