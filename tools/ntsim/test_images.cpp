/*
 * Looks at a disk image from two sides: sfdisk's printed output, parsed with regular expressions,
 * and bytes read straight from the file. The table functions run the tool and turn its text into
 * structs, while the readers work on 512-byte sectors counted from the start of the image. The raw
 * readers throw on a short read, so a caller gets the full length asked for or an exception.
 */
#include "test_images.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "testsupport.h"

namespace ntsim_test {

// When sfdisk exits non-zero, ok stays false and raw still holds its output for a failure message.
SfdiskTable sfdisk_json(const std::filesystem::path& image) {
    SfdiskTable t;
    auto r = testsupport::run({"sfdisk", "--json", image.string()});
    t.raw = r.out;
    if (r.status != 0) return t;
    std::smatch m;
    if (std::regex_search(r.out, m, std::regex(R"re("id":\s*"0x([0-9a-fA-F]+)")re")))
        t.id = static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16));
    // Each partition is one object starting at its "node".
    std::size_t at = r.out.find("\"node\"");
    while (at != std::string::npos) {
        std::size_t next = r.out.find("\"node\"", at + 1);
        // The slice runs up to the next "node", or to the end of the text for the last partition,
        // so a field missing here keeps its default instead of matching a neighbour's.
        std::string obj = r.out.substr(at, next == std::string::npos ? std::string::npos : next - at);
        SfdiskPartition p;
        if (std::regex_search(obj, m, std::regex(R"("start":\s*(\d+))"))) p.start = static_cast<std::uint32_t>(std::stoul(m[1]));
        if (std::regex_search(obj, m, std::regex(R"("size":\s*(\d+))"))) p.size = static_cast<std::uint32_t>(std::stoul(m[1]));
        if (std::regex_search(obj, m, std::regex(R"re("type":\s*"([0-9a-fA-F]+)")re")))
            p.type = static_cast<unsigned>(std::stoul(m[1], nullptr, 16));
        p.bootable = std::regex_search(obj, std::regex(R"("bootable":\s*true)"));
        t.partitions.push_back(p);
        at = next;
    }
    t.ok = true;
    return t;
}

std::vector<SfdiskChs> sfdisk_chs(const std::filesystem::path& image) {
    std::vector<SfdiskChs> out;
    auto r = testsupport::run({"sfdisk", "-l", "-o", "Start,Start-C/H/S,End-C/H/S", image.string()});
    std::istringstream in(r.out);
    std::string line;
    // Only a start sector followed by two c/h/s triples matches, which drops the summary and
    // heading lines.
    std::regex row(R"(^\s*(\d+)\s+(\d+/\d+/\d+)\s+(\d+/\d+/\d+)\s*$)");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, row)) out.push_back({static_cast<std::uint32_t>(std::stoul(m[1])), m[2], m[3]});
    return out;
}

std::vector<std::uint8_t> read_whole(const std::filesystem::path& file) {
    std::ifstream f(file, std::ios::binary);
    std::vector<std::uint8_t> b(std::filesystem::file_size(file));
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    if (!f) throw std::runtime_error("cannot read " + file.string());
    return b;
}

std::vector<std::uint8_t> read_sectors(const std::filesystem::path& image, std::uint64_t lba, std::uint32_t count) {
    std::ifstream f(image, std::ios::binary);
    // The count is widened before the multiplication, so the product is not cut to 32 bits.
    std::vector<std::uint8_t> b(std::size_t{count} * 512);
    f.seekg(static_cast<std::streamoff>(lba * 512));
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    if (!f) throw std::runtime_error("cannot read " + image.string() + " at sector " + std::to_string(lba));
    return b;
}

std::uint32_t le16(const std::vector<std::uint8_t>& b, std::size_t at) { return b.at(at) | (b.at(at + 1) << 8); }
// Low half first: bytes 78 56 34 12 give 0x5678 | 0x1234 << 16 = 0x12345678. Indexes past the end
// throw std::out_of_range.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return le16(b, at) | (le16(b, at + 2) << 16);
}

void extract(const std::filesystem::path& image, std::uint64_t start, std::uint64_t count,
             const std::filesystem::path& out) {
    std::ifstream in(image, std::ios::binary);
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    in.seekg(static_cast<std::streamoff>(start * 512));
    std::vector<char> buf(1 << 20);
    std::uint64_t left = count * 512;
    while (left > 0) {
        // 2049 sectors are copied as 1048576 bytes, then the remaining 512.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
        in.read(buf.data(), static_cast<std::streamsize>(n));
        if (!in) throw std::runtime_error("short read from " + image.string());
        o.write(buf.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    // Flushed here because the destructor would swallow a late write error.
    if (!o.flush()) throw std::runtime_error("cannot write " + out.string());
}

}  // namespace ntsim_test
