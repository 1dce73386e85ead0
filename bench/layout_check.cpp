// The checks after a layout benchmark's run, by outside tools: the table
// entry as written, fsck.fat -n over the volume, and every file copied out
// by mtools and hashed.
#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <vector>

#include "bench_layout.h"
#include "bench_support.h"
#include "core/kxle.h"
#include "diskfixture.h"

namespace bench {

namespace {

// Bytes of data mtools copies out in one call.
constexpr std::uint64_t BATCH_BYTES = 512 * MiB;

// The image made the partition alone: its first bytes cut off in place
// where the host file system can, else the partition copied out beside it.
fs::path PartitionOnly(const fs::path& image, std::uint32_t start, const fs::path& scratch) {
    const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) Fail("cannot open " + image.string());
    const off_t cut = static_cast<off_t>(start) * 512;
    // Collapsing moves the rest of the file down without copying, but only some file systems do
    // it, ext4 and XFS among them, and only for whole blocks, so a start off a block boundary
    // takes the copy below as well. Start 2048 cuts off 1 MiB.
    if (::fallocate(fd, FALLOC_FL_COLLAPSE_RANGE, 0, cut) == 0) {
        ::close(fd);
        return image;
    }
    const fs::path part = scratch / "part.img";
    const int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    loff_t from = cut, to = 0;
    // The call moves from and to on itself and may copy less than asked, hence the loop. A failed
    // open of out skips it and is reported after it.
    while (out >= 0 && from < size) {
        const ssize_t n = ::copy_file_range(fd, &from, out, &to, static_cast<std::size_t>(size - from), 0);
        if (n <= 0) Fail("cannot copy the partition out");
    }
    ::close(fd);
    if (out < 0) Fail("cannot make " + part.string());
    ::close(out);
    fs::remove(image);
    return part;
}

// Copies the files out in batches, so that scratch holds about 512 MiB at a time, and compares
// size and hash with what BuildFatImage recorded. Returns an empty string when all match, else the
// first failure.
std::string CheckFiles(const fs::path& part, const ImageVolume& vol, const fs::path& scratch) {
    const fs::path out = scratch / "files";
    std::size_t checked = 0;
    for (std::size_t i = 0; i < vol.files.size();) {
        // Whole directories, about BATCH_BYTES of them.
        std::vector<std::string> cmd{"mcopy", "-s", "-n", "-i", part.string()};
        std::map<std::string, bool> dirs;
        std::size_t j = i;
        // The limit is looked at before a file is added, and j == i lets in the first, so each
        // batch moves on by at least one file.
        for (std::uint64_t bytes = 0; j < vol.files.size() && (bytes < BATCH_BYTES || j == i); ++j) {
            const std::string dir = vol.files[j].path.substr(0, vol.files[j].path.find('/'));
            if (!dirs.count(dir)) {
                if (bytes >= BATCH_BYTES) break;
                dirs[dir] = true;
                cmd.push_back("::/" + dir);
            }
            bytes += vol.files[j].bytes;
        }
        // The batch ends on a directory's end.
        while (j < vol.files.size() && dirs.count(vol.files[j].path.substr(0, vol.files[j].path.find('/')))) ++j;
        // Drops the previous batch first, so that scratch never holds two.
        fs::remove_all(out);
        fs::create_directories(out);
        cmd.push_back(out.string());
        auto r = testsupport::run(cmd);
        if (r.status != 0) return "mcopy: " + r.out.substr(0, 400);
        std::vector<std::uint8_t> buf(MiB);
        for (; i < j; ++i) {
            const ImageFile& f = vol.files[i];
            const int fd = ::open((out / f.path).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return f.path + " is missing";
            ContentHash hash;
            std::uint64_t bytes = 0;
            for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) {
                hash.Add(buf.data(), static_cast<std::size_t>(n));
                bytes += static_cast<std::uint64_t>(n);
            }
            ::close(fd);
            if (bytes != f.bytes || hash.Value() != f.hash) return f.path + " differs";
            ++checked;
        }
    }
    fs::remove_all(out);
    return checked == vol.files.size() ? "" : "only " + std::to_string(checked) + " files read back";
}

}  // namespace

// The table is read first because PartitionOnly removes the first sectors, and the files are
// copied out only after fsck.fat finds nothing. Once past the table check, the image is used up.
// Returns an empty string when all is well, else what failed.
std::string CheckVolume(const fs::path& image, std::uint32_t start, std::uint32_t sectors, const ImageVolume& vol,
                        const fs::path& scratch) {
    const std::vector<std::uint8_t> mbr = testsupport::read_bytes(image, 0, 512);
    const std::uint32_t tableStart = kxGetLe32(&mbr[0x1BE + 8]), tableCount = kxGetLe32(&mbr[0x1BE + 12]);
    if (tableStart != start || tableCount != sectors)
        return "the table holds " + std::to_string(tableCount) + " sectors at " + std::to_string(tableStart) +
               ", not " + std::to_string(sectors);
    const fs::path part = PartitionOnly(image, start, scratch);
    // Both fsck.fat and mcopy are given the volume from byte 0 of the file, which is why the table
    // was cut off before. With -n fsck.fat changes nothing, so CheckFiles sees the volume as the
    // run left it.
    auto r = testsupport::run({testsupport::sbin("fsck.fat"), "-n", part.string()});
    std::string result = r.status == 0 ? CheckFiles(part, vol, scratch)
                                       : "fsck.fat status " + std::to_string(r.status) + ": " + r.out.substr(0, 600);
    fs::remove(part);
    return result;
}

}  // namespace bench
