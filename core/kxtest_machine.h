// Test fixtures for the disk library: sparse disk images with partition
// tables written byte by byte, and the machine.ini that serves them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/chs.h"
#include "core/kxle.h"

namespace kxtest {

// One table entry as stored: start relative as the table wants it.
struct Entry {
    std::uint8_t type = 0;
    std::uint32_t start = 0;
    std::uint32_t count = 0;
    std::uint8_t boot = 0;
};

class Image {
public:
    Image(std::filesystem::path path, std::uint32_t cylinders, std::uint32_t heads, std::uint32_t spt)
        : path_(std::move(path)), cylinders_(cylinders), heads_(heads), spt_(spt) {
        std::filesystem::create_directories(path_.parent_path());
        int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(sectors()) * 512) != 0)
            throw std::runtime_error("cannot make " + path_.string());
        ::close(fd);
    }

    std::uint32_t sectors() const { return cylinders_ * heads_ * spt_; }
    std::uint32_t cyl() const { return heads_ * spt_; }
    std::uint32_t track() const { return spt_; }
    std::string geometry() const {
        return std::to_string(cylinders_) + "," + std::to_string(heads_) + "," + std::to_string(spt_);
    }
    const std::filesystem::path& path() const { return path_; }

    // A table sector: entries with CHS fields from the geometry and the
    // signature. `base` is the sector the starts count from: 0 in the MBR,
    // the table's own sector for the data entry of an extended boot record;
    // link entries count from `extended` (the extended partition's start).
    void table(std::uint32_t sector, const std::vector<Entry>& entries, std::uint32_t base = 0,
               std::uint32_t extended = 0, bool signature = true) {
        std::vector<std::uint8_t> s = read(sector);
        for (int i = 0; i < 4; ++i) {
            std::uint8_t* e = s.data() + 0x1BE + 16 * i;
            std::fill(e, e + 16, 0);
            if (i >= static_cast<int>(entries.size()) || entries[i].type == 0) continue;
            const Entry& en = entries[i];
            bool link = sector != 0 && (en.type == 0x05 || en.type == 0x0F);
            std::uint32_t first = (link ? extended : base) + en.start;
            BIOS_HSC b, f;
            b.SetTableBegin(first, heads_, spt_);
            f.SetTableEnd(first + en.count - 1, heads_, spt_);
            e[0] = en.boot;
            e[1] = b.b[0], e[2] = b.b[1], e[3] = b.b[2];
            e[4] = en.type;
            e[5] = f.b[0], e[6] = f.b[1], e[7] = f.b[2];
            kxPutLe32(e + 8, en.start);
            kxPutLe32(e + 12, en.count);
        }
        s[510] = signature ? 0x55 : 0;
        s[511] = signature ? 0xAA : 0;
        write(sector, s);
    }

    std::vector<std::uint8_t> read(std::uint32_t sector) const {
        std::vector<std::uint8_t> s(512);
        std::ifstream f(path_, std::ios::binary);
        f.seekg(static_cast<std::streamoff>(sector) * 512);
        f.read(reinterpret_cast<char*>(s.data()), 512);
        return s;
    }

    void write(std::uint32_t sector, const std::vector<std::uint8_t>& s) const {
        std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(sector) * 512);
        f.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size()));
    }

    // Patches bytes inside one sector.
    void poke(std::uint32_t sector, std::uint32_t offset, const std::vector<std::uint8_t>& bytes) const {
        std::vector<std::uint8_t> s = read(sector);
        std::copy(bytes.begin(), bytes.end(), s.begin() + offset);
        write(sector, s);
    }

    // A sector that ends in 0xAA55 (a formatted-looking boot sector).
    void bootSector(std::uint32_t sector, const std::string& oem = "MSDOS5.0") const {
        std::vector<std::uint8_t> s(512, 0);
        s[0] = 0xEB, s[1] = 0x3C, s[2] = 0x90;
        std::copy(oem.begin(), oem.end(), s.begin() + 3);
        kxPutLe16(s.data() + 11, 512);
        s[510] = 0x55, s[511] = 0xAA;
        write(sector, s);
    }

private:
    std::filesystem::path path_;
    std::uint32_t cylinders_, heads_, spt_;
};

struct Disk {
    std::string image;  // relative to the machine folder
    std::string geometry = "auto";
    std::string media = "fixed";
    std::string extra;  // further "key = value" lines
};

inline void writeMachine(const std::filesystem::path& folder, const std::vector<Disk>& disks,
                         const std::string& faults = "", const std::string& system = "",
                         const std::string& busy = "") {
    std::ofstream ini(folder / "machine.ini");
    // `system` replaces the default [system] keys.
    ini << "[system]\n" << (system.empty() ? "version = 4.0.1381\nplatform = nt\n" : system);
    for (std::size_t i = 0; i < disks.size(); ++i) {
        if (disks[i].media == "none") continue;
        ini << "\n[disk" << i << "]\n";
        if (!disks[i].image.empty()) ini << "path = " << disks[i].image << "\n";
        ini << "media = " << disks[i].media << "\ngeometry = " << disks[i].geometry << "\n" << disks[i].extra;
    }
    if (!busy.empty()) ini << "\n[volumes]\nbusy = " << busy << "\n";
    if (!faults.empty()) ini << "\n[faults]\n" << faults;
}

}  // namespace kxtest
