// Where a registry key lives: which hive file and which path inside it, for
// keys named from the predefined roots. HKEY_LOCAL_MACHINE and HKEY_USERS hold
// nothing but the hives mounted below them; HKEY_CURRENT_USER is the user's
// hive and HKEY_CLASSES_ROOT is SOFTWARE\Classes, as on NT 4.0.
// SYSTEM\CurrentControlSet is no key of the hive: it names the control set
// that SYSTEM\Select\Current gives ("ControlSet001" for 1).
#pragma once

#include "hive/hive.h"
#include "machine/registry_files.h"
#include "machine/volume_files.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

enum class RegistryRoot { classes_root, current_user, local_machine, users };

struct KeyLocation {
    RegistryRoot root = RegistryRoot::local_machine;
    std::optional<HiveId> hive;  // none: the root itself, above its hives
    std::u16string path;         // inside the hive, "" for the hive's root key

    bool is_root() const { return !hive; }
};

struct MountedHive {
    std::u16string name;  // as the root lists it ("SYSTEM")
    HiveId hive;
};

// The hives directly below a root that holds only hives, in NT's order;
// empty for the others.
std::vector<MountedHive> mounted_hives(RegistryRoot root);

KeyLocation root_location(RegistryRoot root);

// `base` followed by the relative path `sub` ("" gives `base`). Leading and
// trailing backslashes are ignored; an empty component in between is invalid
// (87). Below a root that holds only hives, the first component must name one
// of them (else 2). The result's path is not checked against the hive.
FileStatus descend(const KeyLocation& base, std::u16string_view sub, KeyLocation& out);

inline constexpr std::u16string_view kCurrentControlSet = u"CurrentControlSet";

// A path of the SYSTEM hive whose first component is CurrentControlSet gets
// the set that Select\Current names in its place; other paths are left alone.
// A Select\Current that is missing, no REG_DWORD, or names no control set
// gives registry_corrupt (1009): such a SYSTEM hive could not have started.
FileStatus resolve_control_set(const hive::Hive& system, std::u16string& path);

// The name of the control set CurrentControlSet stands for, when Select\Current
// gives one that exists.
std::optional<std::u16string> current_control_set(const hive::Hive& system);

}  // namespace machine
