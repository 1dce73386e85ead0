#include "mbr_writer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "geometry.h"

namespace ntsim {
namespace {

// Real-mode code loaded at 0:7C00: print the text at 7C20 through the BIOS and halt.
constexpr std::uint8_t kBootStub[] = {
    0xFA,              // cli
    0x31, 0xC0,        // xor ax, ax
    0x8E, 0xD8,        // mov ds, ax
    0x8E, 0xD0,        // mov ss, ax
    0xBC, 0x00, 0x7C,  // mov sp, 0x7C00
    0xFB,              // sti
    0xFC,              // cld
    0xBE, 0x20, 0x7C,  // mov si, 0x7C20
    0xAC,              // next: lodsb
    0x84, 0xC0,        // test al, al
    0x74, 0x09,        // jz halt
    0xB4, 0x0E,        // mov ah, 0x0E
    0xBB, 0x07, 0x00,  // mov bx, 0x0007
    0xCD, 0x10,        // int 0x10
    0xEB, 0xF2,        // jmp next
    0xF4,              // halt: hlt
    0xEB, 0xFD,        // jmp halt
};
static_assert(sizeof(kBootStub) == 0x20);
constexpr char kBootText[] = "This simulated disk holds no bootable system.\r\n";
static_assert(sizeof(kBootStub) + sizeof(kBootText) <= kSignatureOffset);

void put32(Sector& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_entry(Sector& s, std::size_t at, const TableEntry& e) {
    if (e.type == 0) return;
    const std::uint32_t last = e.absolute_start + e.count - 1;
    const auto begin = pack_begin_chs(e.absolute_start);
    const auto end = pack_end_chs(last);
    s[at] = e.boot;
    std::memcpy(&s[at + 1], begin.data(), 3);
    s[at + 4] = e.type;
    std::memcpy(&s[at + 5], end.data(), 3);
    put32(s, at + 8, e.relative_start);
    put32(s, at + 12, e.count);
}

}  // namespace

Sector encode_table(const TableSector& table, std::uint32_t disk_signature) {
    Sector s{};
    if (table.mbr) {
        std::memcpy(s.data(), kBootStub, sizeof kBootStub);
        std::memcpy(s.data() + sizeof kBootStub, kBootText, sizeof kBootText);
        put32(s, kSignatureOffset, disk_signature);
    }
    for (std::size_t i = 0; i < table.entries.size(); ++i) put_entry(s, kEntriesOffset + 16 * i, table.entries[i]);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

void write_tables(const std::filesystem::path& image, const DiskPlan& plan, std::uint32_t disk_signature) {
    int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(image.string() + ": " + std::strerror(errno));
    for (const auto& t : plan.tables) {
        const Sector s = encode_table(t, disk_signature);
        const off_t at = static_cast<off_t>(t.lba) * kSectorBytes;
        if (::pwrite(fd, s.data(), s.size(), at) != static_cast<ssize_t>(s.size())) {
            int e = errno;
            ::close(fd);
            throw std::runtime_error(image.string() + ": cannot write the table at sector " +
                                     std::to_string(t.lba) + ": " + std::strerror(e));
        }
    }
    if (::close(fd) != 0) throw std::runtime_error(image.string() + ": " + std::strerror(errno));
}

}  // namespace ntsim
