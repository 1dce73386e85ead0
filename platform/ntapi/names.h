// Object names: the text of a UNICODE_STRING, and where a name leads once its
// symbolic links are followed.
#pragma once

#include "state.h"

#include <optional>
#include <string>
#include <string_view>

namespace nt::sim {

// The name as ASCII text; false when it holds anything else (no object of
// the namespace has such a name; file names here are the 8.3 names of FAT).
bool narrow(const UNICODE_STRING* u, std::string& out);
std::u16string widen(std::string_view s);
bool starts_with_nocase(std::string_view s, std::string_view prefix);

// The target of a symbolic link named exactly so, or nothing.
std::optional<std::string> link_target(State& s, machine::Machine& m, std::string_view name);

struct Destination {
    enum class Kind { partition, keyboard, restart_driver, floppy } kind = Kind::partition;
    int disk = 0;
    int partition = 0;  // 0: the whole disk
    std::string rest;   // what follows the device ("\BOOT.INI"), "" for the device itself
};

// Follows the links at the start of `name` to a device of the namespace.
// STATUS_OBJECT_NAME_NOT_FOUND / STATUS_OBJECT_PATH_NOT_FOUND otherwise.
NTSTATUS resolve(State& s, machine::Machine& m, std::string name, Destination& out);

}  // namespace nt::sim
