/*
 * Turns object names into destinations. resolve() tests a name against the known devices first;
 * when none fits, leading_link() cuts off the link at its start, link_target() supplies the
 * replacement, and the new name, with the rest of the path attached, goes through the same tests.
 * The floppy's names exist only while the machine has a floppy drive. Nothing here changes the
 * state or keeps a result between calls.
 */
#include "names.h"

#include "floppy.h"
#include "machine/device_names.h"

#include <cctype>

namespace nt::sim {
namespace {

// resolve() makes up to nine passes, so a name reached after eight replacements is still checked.
// Links that lead to each other end in STATUS_OBJECT_NAME_NOT_FOUND.
constexpr int kMaxLinkHops = 8;

// "\??\C:\BOOT.INI" -> "\??\C:", the link at the start of a name, if any.
std::optional<std::string> leading_link(std::string_view name) {
    for (std::string_view dir : {"\\??\\", "\\DosDevices\\", "\\ArcName\\"}) {
        if (!starts_with_nocase(name, dir)) continue;
        std::size_t end = name.find('\\', dir.size());
        return std::string(name.substr(0, end));
    }
    std::string_view root = "\\SystemRoot";
    // The character after the match must be a separator, or "\SystemRootX" would count as the
    // link.
    if (starts_with_nocase(name, root) && (name.size() == root.size() || name[root.size()] == '\\'))
        return std::string(root);
    return std::nullopt;
}

// "\Device\HarddiskN\PartitionM" and what follows it.
bool split_partition_device(std::string_view name, Destination& out) {
    std::string_view prefix = "\\Device\\Harddisk";
    if (!starts_with_nocase(name, prefix)) return false;
    // For "\Device\Harddisk0\Partition1\BOOT.INI", sep is 17 and end is 28: the first 28
    // characters go to the parser and "\BOOT.INI" becomes rest.
    std::size_t sep = name.find('\\', prefix.size());
    if (sep == std::string_view::npos) return false;
    std::size_t end = name.find('\\', sep + 1);
    std::optional<machine::PartitionDevice> dev = machine::parse_partition_device(name.substr(0, end));
    if (!dev) return false;
    out.kind = Destination::Kind::partition;
    out.disk = dev->disk;
    out.partition = dev->number;
    out.rest = end == std::string_view::npos ? std::string() : std::string(name.substr(end));
    return true;
}

}  // namespace

bool narrow(const UNICODE_STRING* u, std::string& out) {
    out.clear();
    // Length counts bytes, so an odd one is refused. A zero Length passes even with a null Buffer
    // and gives an empty name.
    if (!u || (u->Length > 0 && !u->Buffer) || u->Length % 2 || u->Length > u->MaximumLength) return false;
    for (USHORT i = 0; i < u->Length / 2; ++i) {
        char16_t c = u->Buffer[i];
        if (c < 0x20 || c > 0x7E) return false;
        out += static_cast<char>(c);
    }
    return true;
}

std::u16string widen(std::string_view s) {
    std::u16string out;
    for (char c : s) out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && machine::same_object_name(s.substr(0, prefix.size()), prefix);
}

std::optional<std::string> link_target(State& s, machine::Machine& m, std::string_view name) {
    if (machine::same_object_name(name, "\\SystemRoot")) return s.system_root;
    std::optional<std::string> target = m.symbolic_link(name);
    // The machine's own link for A: wins; this one only fills the gap.
    if (!target && floppy_drive(m) &&
        (machine::same_object_name(name, "\\??\\A:") || machine::same_object_name(name, "\\DosDevices\\A:")))
        return std::string("\\Device\\Floppy0");
    return target;
}

NTSTATUS resolve(State& s, machine::Machine& m, std::string name, Destination& out) {
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        if (split_partition_device(name, out)) return STATUS_SUCCESS;
        std::string_view floppy = "\\Device\\Floppy0";
        if (floppy_drive(m) && starts_with_nocase(name, floppy) &&
            (name.size() == floppy.size() || name[floppy.size()] == '\\')) {
            out = {};
            out.kind = Destination::Kind::floppy;
            out.rest = name.substr(floppy.size());
            return STATUS_SUCCESS;
        }
        for (auto [device, kind] : {std::pair{"\\Device\\KeyboardClass0", Destination::Kind::keyboard},
                                    std::pair{"\\Device\\KXNTDRV", Destination::Kind::restart_driver}}) {
            if (!machine::same_object_name(name, device)) continue;
            out = {};
            out.kind = kind;
            return STATUS_SUCCESS;
        }
        std::optional<std::string> link = leading_link(name);
        if (!link) break;
        std::optional<std::string> target = link_target(s, m, *link);
        // A missing link that is the whole name is itself not found; with more text behind it, the
        // path is.
        if (!target) return name.size() == link->size() ? STATUS_OBJECT_NAME_NOT_FOUND : STATUS_OBJECT_PATH_NOT_FOUND;
        name = *target + name.substr(link->size());
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

}  // namespace nt::sim
