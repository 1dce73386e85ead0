/*
 * Builds NT partition device names from a disk and partition number, and parses them back. Parsing
 * consumes the name piece by piece from the front, and names compare without regard to case.
 */
#include "machine/device_names.h"

#include <cctype>

namespace machine {
namespace {

constexpr int kMaxNumber = 9999;

// Removes the prefix only when it matches; otherwise s is left as it was.
bool take_prefix(std::string_view& s, std::string_view prefix) {
    if (s.size() < prefix.size() || !same_object_name(s.substr(0, prefix.size()), prefix)) return false;
    s.remove_prefix(prefix.size());
    return true;
}

bool take_number(std::string_view& s, int& out) {
    std::size_t n = 0;
    long v = 0;
    while (n < s.size() && std::isdigit(static_cast<unsigned char>(s[n]))) {
        v = v * 10 + (s[n] - '0');
        // Checked after each digit, so v stays far from overflow however long the digits run. On
        // failure neither s nor out has changed.
        if (v > kMaxNumber) return false;
        ++n;
    }
    if (n == 0) return false;
    s.remove_prefix(n);
    out = static_cast<int>(v);
    return true;
}

}  // namespace

std::string partition_device_name(int disk, int number) {
    return "\\Device\\Harddisk" + std::to_string(disk) + "\\Partition" + std::to_string(number);
}

// "\device\harddisk0\partition4" gives disk 0, number 4. The pieces must come in this order, and
// anything left over makes the name invalid.
std::optional<PartitionDevice> parse_partition_device(std::string_view name) {
    PartitionDevice d;
    if (!take_prefix(name, "\\Device\\Harddisk") || !take_number(name, d.disk) ||
        !take_prefix(name, "\\Partition") || !take_number(name, d.number) || !name.empty())
        return std::nullopt;
    return d;
}

bool same_object_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace machine
