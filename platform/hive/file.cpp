/*
 * Moves whole hives between memory and host files. Loading reads the file into one buffer and
 * hands it to load(), so parse errors come back in the same Result as file errors. Saving goes
 * through a sibling temporary file, and the target path is touched only by the final rename.
 */
#include "hive/hive.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace hive {
namespace {

// Far above any NT 4.0 hive; keeps a wrong path (a disk image, a device) from
// being read whole into memory.
constexpr std::uintmax_t max_file_size = 256u << 20;

Status io_error(const std::string& what, const std::filesystem::path& p) {
    return Status::error(Errc::io, what + " " + p.string() + ": " + std::strerror(errno));
}

}  // namespace

Result<Hive> Hive::load_file(const std::filesystem::path& path) {
    Result<Hive> r;
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        r.status = io_error("cannot open", path);
        return r;
    }
    f.seekg(0, std::ios::end);
    // tellg gives -1 on failure, which turns into the largest uintmax_t here and is refused by the
    // size check below.
    auto size = static_cast<std::uintmax_t>(f.tellg());
    if (size > max_file_size) {
        r.status = Status::error(Errc::corrupt, path.string() + " is too large for a hive");
        return r;
    }
    f.seekg(0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        r.status = io_error("cannot read", path);
        return r;
    }
    return load(bytes);
}

Status Hive::save_file(const std::filesystem::path& path) {
    // save() advances the sequence number even when the write below fails.
    std::vector<std::uint8_t> bytes = save();
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) return io_error("cannot create", tmp);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        f.flush();
        if (!f) {
            Status st = io_error("cannot write", tmp);
            std::error_code ec;
            std::filesystem::remove(tmp, ec);
            return st;
        }
    }
    // The block above has closed the stream by now, so the rename moves a finished file.
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        Status st = io_error("cannot replace", path);
        std::error_code ec;
        std::filesystem::remove(tmp, ec);
        return st;
    }
    return {};
}

}  // namespace hive
