/*
 * Builds a disk image with one partition starting at sector 63, runs the disk engine over it, and
 * times and measures work done on it. A format step must come first, since it sizes the image and
 * writes the partition table; starting the engine then yields the partition's record, which the
 * timed copies reach through a handle or the disk. Errors in setup, image handling and engine
 * start end the process through one function, which first deletes the folders in a shared list.
 * The timed copies instead return a negative time, and the readers of process figures fall back to
 * a default value.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "core/chs.h"
#include "core/kxdisk.h"
#include "core/kxhandle.h"
#include "core/kxle.h"
#include "diskfixture.h"
#include "engine/enapi.h"
#include "machine/ntfs_files.h"
#include "win32/machine_access.h"
#include "win32/win32.h"

namespace bench {

namespace {

std::vector<fs::path>& FailFolders() {
    static std::vector<fs::path> folders;
    return folders;
}

}  // namespace

void Fail(const std::string& message) {
    std::fprintf(stderr, "benchmark failed: %s\n", message.c_str());
    // Inner folders first; an error here must not hide the message above.
    std::vector<fs::path>& folders = FailFolders();
    while (!folders.empty()) {
        std::error_code ec;
        fs::remove_all(folders.back(), ec);
        folders.pop_back();
    }
    std::exit(1);
}

// The list takes the member, not the parameter, which is already moved from when the body runs.
FailCleanup::FailCleanup(fs::path folder) : folder_(std::move(folder)) { FailFolders().push_back(folder_); }

FailCleanup::~FailCleanup() {
    std::vector<fs::path>& folders = FailFolders();
    // The search runs from the back, so of two equal paths the newer entry goes. A reverse
    // iterator's base() lies one element further on, hence std::next before it. Finding nothing is
    // fine.
    if (auto it = std::find(folders.rbegin(), folders.rend(), folder_); it != folders.rend())
        folders.erase(std::next(it).base());
}

Machine::Machine() {
    auto r = testsupport::run({testsupport::ntsim_bin(), "create", tmp_.path().string(), "--layout", "fat"});
    if (r.status != 0) Fail("ntsim create: " + r.out);
    img_ = tmp_.path() / "disks" / "disk1.img";
}

// The engine has to stop before the members are destroyed, because tmp_ owns the folder that holds
// its disk image.
Machine::~Machine() { Close(); }

void Machine::MakeTable(std::uint64_t bytes, std::uint8_t type) {
    const std::uint64_t cyl = 255 * 63;
    // Rounds up to whole cylinders of 16065 sectors, then takes off the 63 before the partition.
    // 512 MiB is 1048576 sectors, which becomes 66 cylinders or 1060290 sectors, leaving 1060227.
    // bytes must be at least 512, or zero cylinders minus 63 wraps.
    sectors_ = (bytes / 512 + cyl - 1) / cyl * cyl - PART_START;
    testsupport::make_image(img_, (PART_START + sectors_) * 512);
    // The table entry with the CHS fields of the disk's 255 x 63 translation.
    std::vector<std::uint8_t> mbr(512, 0);
    // The first of the four entries in a master boot record. Byte 0 stays zero, so the partition
    // is not marked active.
    std::uint8_t* e = mbr.data() + 0x1BE;
    BIOS_HSC b{}, f{};
    b.SetTableBegin(PART_START, 255, 63);
    // The end field names the last sector inside the partition, hence the minus one; the entry's
    // length field below holds the full count.
    f.SetTableEnd(static_cast<u32>(PART_START + sectors_ - 1), 255, 63);
    e[1] = b.b[0], e[2] = b.b[1], e[3] = b.b[2];
    e[4] = type;
    e[5] = f.b[0], e[6] = f.b[1], e[7] = f.b[2];
    kxPutLe32(e + 8, PART_START);
    kxPutLe32(e + 12, static_cast<u32>(sectors_));
    mbr[510] = 0x55, mbr[511] = 0xAA;
    testsupport::write_bytes(img_, 0, mbr);
}

void Machine::MakeFat(std::uint64_t bytes, std::uint8_t type, const std::vector<std::string>& options) {
    MakeTable(bytes, type);
    // --offset counts sectors of the image, while -h stores the same 63 in the boot sector as
    // hidden sectors, so the volume agrees with its table entry.
    std::vector<std::string> cmd{testsupport::sbin("mkfs.fat"), "--offset", std::to_string(PART_START),
                                 "-h", std::to_string(PART_START), "-g", "255/63"};
    cmd.insert(cmd.end(), options.begin(), options.end());
    // Without a block count mkfs.fat fills the image, which ends with the partition.
    cmd.push_back(img_.string());
    auto r = testsupport::run(cmd);
    if (r.status != 0) Fail("mkfs.fat: " + r.out);
}

void Machine::MakeNtfs(std::uint64_t bytes) {
    MakeTable(bytes, 0x07);
    auto r = testsupport::run({machine::ntfs::format_program().string(), "--image", img_.string(), "--start",
                               std::to_string(PART_START), "--label", "BENCH"});
    if (r.status != 0) Fail("format_ntfs: " + r.out);
}

void Machine::MakeExt2(std::uint64_t bytes, const std::vector<std::string>& options) {
    MakeTable(bytes, 0x83);
    std::vector<std::string> cmd{testsupport::sbin("mke2fs"), "-q", "-F", "-t", "ext2"};
    cmd.insert(cmd.end(), options.begin(), options.end());
    // mke2fs takes its offset in bytes, here 63 * 512 = 32256, and its size in KiB. Halving an odd
    // sector count drops the last sector, so the file system stays inside the partition.
    cmd.insert(cmd.end(), {"-E", "offset=" + std::to_string(std::uint64_t{PART_START} * 512) + ",nodiscard",
                           img_.string(), std::to_string(sectors_ / 2) + "k"});
    auto r = testsupport::run(cmd);
    if (r.status != 0) Fail("mke2fs: " + r.out);
}

testsupport::RunResult Machine::Mtools(std::vector<std::string> cmd) const {
    // The image option goes right after the program name, so cmd must hold at least that name.
    cmd.insert(cmd.begin() + 1, {"-i", img_.string() + "@@" + std::to_string(std::uint64_t{PART_START} * 512)});
    return testsupport::run(cmd);
}

partition_info_tag* Machine::Open() {
    std::ofstream ini(tmp_.path() / "machine.ini", std::ios::app);
    ini << "\n[disk1]\npath = disks/disk1.img\nmedia = fixed\ngeometry = auto\n";
    // Closing flushes the new section to the file before the machine is loaded from it.
    ini.close();
    testsupport::use_machine(tmp_.path());
    // A machine made before in the same program is forgotten.
    win32::ResetForTests();
    // BENCH_DBG=1 turns on the engine's traces on standard error.
    if (const char* dbg = std::getenv("BENCH_DBG"); dbg && *dbg == '1') args_.push_back("/DBG");
    // These pointers lead into the strings of args_. They are rebuilt after the push_back above,
    // since growing that vector can move the strings and leave older pointers dangling.
    argv_.clear();
    for (auto& a : args_) argv_.push_back(a.data());
    // The engine starts as the programs start it: the disk library opens and
    // the calls the file systems make back into the engine are installed.
    u32 out = 0;
    if (KXRESULT r = enStartEngine(EN_START_ARGLIST, nullptr, static_cast<int>(argv_.size()), argv_.data(), &out))
        Fail("the engine did not start: " + std::to_string(r));
    open_ = true;
    disk_info_tag* di = GetDi(1);
    // A matching start sector is not enough: free and link records are passed over. Without a disk
    // 1 the loop does not run and Fail ends the program, so the caller never gets null.
    for (partition_info_tag* p = di ? di->firstPi : nullptr; p; p = p->next)
        if (p->startSector == PART_START && !kxIsFree(p) && !kxIsLink(p)) return p;
    Fail("no partition at sector 63 of disk 1");
}

// Handles are closed while the engine still runs. The flag makes a second call harmless, so the
// destructor may follow an explicit Close.
void Machine::Close() {
    if (!open_) return;
    kxCloseAllHandles();
    enStopEngine();
    open_ = false;
}

FatGeometry ReadGeometry(const Machine& m) {
    auto b = testsupport::read_bytes(m.Image(), std::uint64_t{PART_START} * 512, 512);
    FatGeometry g;
    g.bytesPerSect = kxGetLe16(&b[11]);
    g.sectsPerClust = b[13];
    g.reserved = kxGetLe16(&b[14]);
    g.fats = b[16];
    // FAT32 leaves the 16-bit field zero and keeps the size in the 32-bit one; the total sector
    // count below follows the same pattern.
    g.sectsPerFat = kxGetLe16(&b[22]) ? kxGetLe16(&b[22]) : kxGetLe32(&b[36]);
    // Root directory entries take 32 bytes each, rounded up to whole sectors: 512 entries in
    // 512-byte sectors take 32. FAT32 has a count of zero here, so nothing is added.
    const std::uint32_t rootSects = (kxGetLe16(&b[17]) * 32 + g.bytesPerSect - 1) / g.bytesPerSect;
    g.firstDataSect = g.reserved + g.fats * g.sectsPerFat + rootSects;
    const std::uint32_t total = kxGetLe16(&b[19]) ? kxGetLe16(&b[19]) : kxGetLe32(&b[32]);
    if (!g.sectsPerClust || total <= g.firstDataSect) Fail("unexpected boot sector");
    g.clusters = (total - g.firstDataSect) / g.sectsPerClust;
    return g;
}

long PeakRssKiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

bool ResetPeakRss() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    // The stream buffers the write, so a refusal by the kernel shows in its state only after the
    // flush.
    out.flush();
    return static_cast<bool>(out);
}

CpuSeconds ProcessCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return {seconds(u.ru_utime), seconds(u.ru_stime)};
}

IoBytes ProcessIo() {
    IoBytes io;
    std::ifstream in("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value) {
        if (key == "rchar:") io.read = value;
        if (key == "wchar:") io.written = value;
    }
    return io;
}

namespace {

// The plain copy leaves its writes to the host as dd would, without the
// early writeback the disk layer starts for the engine.
struct PlainWrites {
    // Holds just the disks whose write-behind was on, so the destructor does not enable it on
    // others. The pointers are borrowed: the machine must stay loaded while this object lives.
    std::vector<machine::Disk*> disks;
    PlainWrites() {
        if (machine::Machine* m = win32::LoadedMachine())
            for (const auto& d : m->disks())
                if (d->write_behind()) d->set_write_behind(false), disks.push_back(d.get());
    }
    ~PlainWrites() {
        for (machine::Disk* d : disks) d->set_write_behind(true);
    }
    PlainWrites(const PlainWrites&) = delete;
    PlainWrites& operator=(const PlainWrites&) = delete;
};

}  // namespace

double PlainCopy(std::uint32_t from, std::uint32_t to, std::uint64_t bytes, std::uint32_t chunk, const SectorIo& read,
                 const SectorIo& write) {
    const std::uint64_t sectors = bytes / 512, per = chunk / 512;
    // A chunk below one sector would make each request empty and the loop endless.
    if (per == 0) return -1;
    // Onto an overlapping extent above, front to back would write sectors
    // before they are read: come down from the end, as a move up does.
    const bool backward = to > from && to < from + sectors;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min(per, std::max<std::uint64_t>(sectors, 1)) * 512));
    Stopwatch clock;
    for (std::uint64_t done = 0; done < sectors;) {
        const std::uint32_t n = static_cast<std::uint32_t>(std::min(per, sectors - done));
        // Copying 20 sectors from 4 to 7 in requests of 8 goes backward with at = 12, 4 and 0. The
        // last request has 4 sectors, so the short one lands at the front of the extent.
        const std::uint32_t at = static_cast<std::uint32_t>(backward ? sectors - done - n : done);
        if (!read(from + at, buf.data(), n) || !write(to + at, buf.data(), n)) return -1;
        done += n;
    }
    return clock.Seconds();
}

double SequentialCopy(std::uint32_t handle, std::uint32_t from, std::uint32_t to, std::uint64_t bytes,
                      std::uint32_t chunk) {
    PlainWrites plain;
    return PlainCopy(
        from, to, bytes, chunk, [handle](u32 at, u8* buf, u32 n) { return kxFatRead(handle, at, buf, n) == KX_OK; },
        [handle](u32 at, u8* buf, u32 n) { return kxFatWrite(handle, at, buf, n) == KX_OK; });
}

double DiskCopy(disk_info_tag* di, std::uint32_t from, std::uint32_t to, std::uint64_t bytes, std::uint32_t chunk) {
    PlainWrites plain;
    return PlainCopy(
        from, to, bytes, chunk, [di](u32 at, u8* buf, u32 n) { return phyRead(di, at, buf, n) == KX_OK; },
        [di](u32 at, u8* buf, u32 n) { return phyWrite(di, at, buf, n) == KX_OK; });
}

void WriteZeros(int fd, off_t from, off_t to) {
    static const std::vector<char> zeros(4 * MiB, 0);
    for (off_t p = from; p < to;) {
        // pwrite may write less than asked; p then advances by what was written and the loop
        // continues from there.
        const ssize_t n = ::pwrite(fd, zeros.data(), static_cast<std::size_t>(std::min<off_t>(to - p, static_cast<off_t>(zeros.size()))), p);
        if (n <= 0) Fail("cannot write zeros");
        p += n;
    }
}

void AllocateImage(const fs::path& image) {
    const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) Fail("cannot open " + image.string());
    const off_t size = ::lseek(fd, 0, SEEK_END);
    off_t at = 0;
    while (at < size) {
        off_t hole = ::lseek(fd, at, SEEK_HOLE);
        // The end of a file counts as a hole, so a result at or past size means no real hole is
        // left.
        if (hole < 0 || hole >= size) break;
        off_t data = ::lseek(fd, hole, SEEK_DATA);
        // SEEK_DATA fails when no data follows, which means the hole runs to the end of the image.
        if (data < 0) data = size;
        WriteZeros(fd, hole, data);
        at = data;
    }
    if (::fsync(fd) != 0) Fail("cannot sync " + image.string());
    ::close(fd);
}

void SyncImage(const fs::path& image) {
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) Fail("cannot sync " + image.string());
    ::close(fd);
}

std::vector<std::uint8_t> FileData(std::size_t bytes, std::uint32_t seed) {
    std::vector<std::uint8_t> data(bytes);
    for (std::uint8_t& b : data) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after very few
        // steps.
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    return data;
}

// MB here means 10^6 bytes: 104857600 bytes in 2 s print as 52.4. A zero or negative time, as from
// a failed copy, prints a rate of 0.0.
void Report(const std::string& what, double seconds, std::uint64_t bytes) {
    std::printf("  %-44s %8.3f s  %8.1f MB/s\n", what.c_str(), seconds,
                seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0);
}

// These are running totals, so the cost of one step is the difference between two calls. With no
// machine loaded they are zero.
Flushes DiskFlushes() {
    Flushes f;
    if (machine::Machine* m = win32::LoadedMachine())
        for (const auto& d : m->disks()) {
            f.count += d->flushes();
            f.hostSyncs += d->host_syncs();
            f.seconds += d->flush_seconds();
        }
    return f;
}

std::vector<std::uint8_t> Content(std::uint32_t bytes, std::uint32_t seed) {
    std::vector<std::uint8_t> data(bytes);
    // Multiplying first sets neighbouring seeds far apart: seed 0 starts at 7, seed 1 at
    // 2654435768.
    std::uint32_t x = seed * 2654435761u + 7;
    for (std::uint8_t& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return data;
}

fs::path PartitionCopy(const Machine& m) {
    fs::path out = m.Folder() / "part.img";
    // O_TRUNC matters on a repeated call: blank pieces are not written below, so old bytes would
    // otherwise show through.
    int in = ::open(m.Image().c_str(), O_RDONLY), to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || to < 0) Fail("cannot copy the partition");
    const std::uint64_t bytes = m.PartSectors() * 512;
    std::vector<std::uint8_t> buf(16 * MiB);
    for (std::uint64_t at = 0; at < bytes; at += buf.size()) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), bytes - at));
        if (::pread(in, buf.data(), n, static_cast<off_t>(PART_START * 512 + at)) != static_cast<ssize_t>(n))
            Fail("cannot read the image");
        // A piece of up to 16 MiB is skipped only if all its bytes are zero; one other byte gets
        // the whole piece written.
        bool blank = true;
        for (std::size_t i = 0; i < n && blank; ++i) blank = buf[i] == 0;
        if (!blank && ::pwrite(to, buf.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n))
            Fail("cannot write the copy");
    }
    // Skipped pieces at the end leave the file short, so its full length is set here.
    if (::ftruncate(to, static_cast<off_t>(bytes)) != 0) Fail("cannot size the copy");
    ::close(in);
    ::close(to);
    return out;
}

}  // namespace bench
