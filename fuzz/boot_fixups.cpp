// The texts the fix-ups rewrite after a partition was created or deleted:
// boot.ini's ARC paths and Linux's fstab and lilo.conf. The input is a
// selector byte (created or deleted, the partition number), a disk byte,
// then the file. A rewrite never adds or drops a line of fstab or
// lilo.conf and changes only device numbers (and, on deletion, comments a
// line out); boot.ini keeps every line on creation and gains none on
// deletion.
#include "engine/bootfiles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kCreated = 3, kDeleted = 4;

std::size_t Count(const std::string& s, char c) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), c)); }

std::string Without(std::string s, const char* drop) {
    s.erase(std::remove_if(s.begin(), s.end(), [drop](char c) { return std::string(drop).find(c) != std::string::npos; }),
            s.end());
    return s;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "boot_fixups: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int change = data[0] & 0x80 ? kDeleted : kCreated;
    const u32 partition = data[0] & 0x7F, disk = data[1] & 0x07;
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

    std::string linux = text;
    const bool changed = RenumberLinuxText(linux, disk, partition, change);
    if (changed != (linux != text)) Fail("the Linux text's change is not reported as it is");
    if (Count(linux, '\n') != Count(text, '\n')) Fail("a Linux text gained or lost a line");
    const char* moving = change == kDeleted ? "0123456789#" : "0123456789";
    if (Without(linux, moving) != Without(text, moving)) Fail("a Linux text changed more than device numbers");

    const std::string ini = RenumberBootIni(text, change, disk, partition);
    const std::size_t before = Count(text, '\n'), after = Count(ini, '\n');
    if (change == kCreated ? after != before : after > before) Fail("boot.ini gained or lost a line");
    return 0;
}
