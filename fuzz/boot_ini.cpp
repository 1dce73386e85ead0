// boot.ini as the quick boot rewrites it before a restart into the batch:
// whatever the old file holds, the new one starts with the [boot loader]
// section naming the Windows installation and carries the old
// [operating systems] section and all after it unchanged.
#include "engine/bootini.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr char kEntry[] = "multi(0)disk(0)rdisk(0)partition(1)\\winnt";
constexpr char kSection[] = "[operating systems]";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string old(reinterpret_cast<const char*>(data), size);
    std::string text = ntQuickBootText(old, kEntry);
    const std::string head = std::string("[boot loader]\r\ntimeout=0\r\ndefault=") + kEntry + "\r\n";
    std::size_t os = old.find(kSection);
    std::string kept = os == std::string::npos ? std::string() : old.substr(os);
    if (text.compare(0, head.size(), head) != 0 || text.size() != head.size() + kept.size() ||
        text.compare(head.size(), std::string::npos, kept) != 0) {
        std::fprintf(stderr, "boot_ini: the new boot.ini is not the new section and the old systems\n");
        std::abort();
    }
    return 0;
}
