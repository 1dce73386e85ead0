// Splits an ini text into sections and key/value entries with their line numbers.
#pragma once

#include <string>
#include <vector>

namespace machine {

struct IniItem {
    int line = 0;
    bool section = false;  // "[name]"; else "key = value"
    std::string name;      // section or key name, lower case
    std::string value;     // trimmed; comments removed
};

// Throws MachineError ("FILE:LINE: ...") for a line that is neither.
std::vector<IniItem> read_ini(const std::string& text, const std::string& file);

std::string to_lower(std::string s);

}  // namespace machine
