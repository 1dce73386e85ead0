/*
 * Builds disk images by patching sectors in ordinary files. read_bytes and write_bytes carry the
 * hand-made structures: the table writers compose 16-byte entries in memory and store them
 * little-endian, while make_fat leaves formatting to mkfs.fat. The image must exist before
 * anything is written into it, so make_image comes first. Nothing is kept between calls; the file
 * holds all the state.
 */
#include "diskfixture.h"

#include "testsupport.h"

#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace testsupport {

void make_image(const std::filesystem::path& img, std::uint64_t bytes) {
    std::filesystem::create_directories(img.parent_path());
    { std::ofstream f(img, std::ios::binary | std::ios::trunc); }
    // Growing the emptied file this way makes every sector read as zeros, so no table or boot
    // record survives from an earlier image.
    std::filesystem::resize_file(img, bytes);
}

// A read past the end returns fewer bytes than asked, and a file that cannot be opened gives an
// empty vector, so callers needing a full sector must check or pad the size.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p, std::uint64_t offset, std::size_t size) {
    std::vector<std::uint8_t> out(size);
    std::ifstream f(p, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
    out.resize(static_cast<std::size_t>(f.gcount()));
    return out;
}

void write_bytes(const std::filesystem::path& p, std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
    // Opening for both input and output keeps the rest of the file; output alone would truncate
    // the image. It also does not create a missing file, hence the throw below.
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    if (!f) throw std::runtime_error("cannot open " + p.string());
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_table(const std::filesystem::path& img, std::uint64_t sector, const std::vector<TableEntry>& entries) {
    if (entries.size() > 4) throw std::invalid_argument("a table holds four entries");
    std::vector<std::uint8_t> s = read_bytes(img, sector * 512, 512);
    // A sector cut short by the end of the file is padded with zeros. Otherwise bytes 0 to 445,
    // the boot code area, go back as they were read.
    s.resize(512);
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint8_t* e = s.data() + 0x1BE + 16 * i;
        TableEntry t = i < entries.size() ? entries[i] : TableEntry{};
        // All four slots are rewritten, so entries missing from the list become empty ones. The
        // CHS fields stay zero here, unlike in write_first_entry.
        std::fill(e, e + 16, 0);
        e[0] = t.boot ? 0x80 : 0x00;
        e[4] = t.type;
        for (int b = 0; b < 4; ++b) {
            e[8 + b] = static_cast<std::uint8_t>(t.rel_start >> (8 * b));
            e[12 + b] = static_cast<std::uint8_t>(t.sectors >> (8 * b));
        }
    }
    s[510] = 0x55;
    s[511] = 0xAA;
    write_bytes(img, sector * 512, s);
}

void write_first_entry(const std::filesystem::path& img, std::uint8_t type, std::uint32_t start,
                       std::uint32_t sectors, std::uint32_t heads, std::uint32_t spt) {
    auto chs = [&](std::uint32_t lba, std::uint8_t* out) {
        std::uint32_t c = lba / (heads * spt), hd = (lba / spt) % heads, sc = lba % spt + 1;
        // With 255 heads and 63 sectors, sector 63 gives 0/1/1 and 16065 gives 1/0/1. The cylinder
        // has only ten bits, so anything beyond is clamped to the last address, stored as FE FF
        // FF.
        if (c > 1023) c = 1023, hd = heads - 1, sc = spt;
        out[0] = static_cast<std::uint8_t>(hd);
        // Bits 8 and 9 of the cylinder go into the top of the sector byte: cylinder 300 (0x12C)
        // with sector 1 is stored as 0x41, 0x2C.
        out[1] = static_cast<std::uint8_t>(sc | ((c >> 2) & 0xC0));
        out[2] = static_cast<std::uint8_t>(c);
    };
    std::vector<std::uint8_t> e(16, 0);
    chs(start, e.data() + 1);
    e[4] = type;
    chs(start + sectors - 1, e.data() + 5);
    for (int b = 0; b < 4; ++b) {
        e[8 + b] = static_cast<std::uint8_t>(start >> (8 * b));
        e[12 + b] = static_cast<std::uint8_t>(sectors >> (8 * b));
    }
    write_bytes(img, 0x1BE, e);
    write_bytes(img, 510, {0x55, 0xAA});
}

void write_layout(const std::filesystem::path& img, const std::vector<Part>& primaries,
                  const std::vector<Part>& logicals) {
    std::vector<TableEntry> mbr;
    std::uint64_t ext = 0;
    for (const Part& p : primaries) {
        mbr.push_back({p.type, static_cast<std::uint32_t>(p.start), static_cast<std::uint32_t>(p.sectors), p.boot});
        // Only the first extended partition counts; its start is the base of every link below.
        if ((p.type == 0x05 || p.type == 0x0F) && ext == 0) ext = p.start;
    }
    write_table(img, 0, mbr);
    if (!logicals.empty() && ext == 0) throw std::invalid_argument("logical drives need an extended partition");
    for (std::size_t i = 0; i < logicals.size(); ++i) {
        const Part& l = logicals[i];
        // Each drive must start at sector 63 or later, or this subtraction wraps. For the chain to
        // be found, the first drive belongs 63 sectors into the extended partition.
        std::uint64_t table = l.start - 63;
        std::vector<TableEntry> ebr = {{l.type, 63, static_cast<std::uint32_t>(l.sectors), l.boot}};
        if (i + 1 < logicals.size()) {
            const Part& n = logicals[i + 1];
            std::uint64_t next_table = n.start - 63;
            // The link covers the next table and its drive. With the extended partition at 16065
            // and the next drive at 32193 for 16002 sectors, the table is at 32130, the link's
            // start 16065 and its size 16065.
            ebr.push_back({0x05, static_cast<std::uint32_t>(next_table - ext),
                           static_cast<std::uint32_t>(n.start + n.sectors - next_table), false});
        }
        write_table(img, table, ebr);
    }
}

std::string sbin(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
        std::string p = dir + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    // Nothing executable was found, so the bare name goes back and the lookup is left to whoever
    // runs it.
    return name;
}

void make_fat(const std::filesystem::path& img, const Part& part, int fat_bits, const std::string& label) {
    if (part.sectors % 2) throw std::invalid_argument("make_fat takes an even sector count");
    // mkfs.fat takes the offset in sectors but the size in 1024-byte blocks, hence the halving and
    // the even count.
    auto r = run({sbin("mkfs.fat"), "--offset", std::to_string(part.start), "-h", std::to_string(part.start), "-g",
                  "255/63", "-F", std::to_string(fat_bits), "-n", label, img.string(),
                  std::to_string(part.sectors / 2)});
    if (r.status != 0) throw std::runtime_error("mkfs.fat failed: " + r.out);
}

}  // namespace testsupport
