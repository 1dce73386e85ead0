// Open registry keys: slot numbers with a reuse count, never pointers, marked
// apart from file handles. A key remembers where it lives, not what it holds:
// every call reads the hive again.
#pragma once

#include "machine/registry_keys.h"
#include "win32/registry.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace win32 {

struct OpenKey {
    machine::KeyLocation where;   // path with the stored case, CurrentControlSet resolved
    REGSAM granted = 0;           // specific rights
    bool predefined = false;
    std::filesystem::path machine_folder;  // a key of another machine is no key
};

class KeyTable {
public:
    // Null when the table is full.
    HKEY add(OpenKey key);
    // The predefined roots as well; null for anything else.
    const OpenKey* get(HKEY h, const std::filesystem::path& machine_folder, bool admin);
    bool remove(HKEY h);
    void clear();

private:
    struct Slot {
        std::optional<OpenKey> key;
        std::uint16_t reuse = 0;
    };
    std::optional<std::size_t> index_of(HKEY h) const;

    std::vector<Slot> slots_;
    OpenKey predefined_;  // filled by get() for a predefined root
};

// The specific rights a request stands for (generic rights mapped, MAXIMUM_ALLOWED
// giving everything the caller may have).
REGSAM specific_rights(REGSAM desired, bool may_write);
// Rights that change the key or its values.
inline constexpr REGSAM kWriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

// Whether the machine's user may change keys there: an administrator
// everywhere, anyone in the user's own hive.
bool may_write(const machine::KeyLocation& where, bool admin);

}  // namespace win32
