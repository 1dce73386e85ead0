// DOS paths on the machine's lettered volumes ("C:\WINNT\boot.ini").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace machine {

struct DosPath {
    char letter = 0;                 // upper case
    std::vector<std::string> parts;  // components below the root; "." and ".." resolved
};

// Only absolute paths with a letter; "\" and "/" both separate. Refuses
// wildcards and the characters NT forbids in names (123), and a ".." that
// climbs above the root (3). Returns 0 or that system error.
std::uint32_t parse_dos_path(const std::string& text, DosPath& out);

// "::/WINNT/boot.ini", the form mtools takes with -i.
std::string mtools_path(const DosPath& p);

}  // namespace machine
