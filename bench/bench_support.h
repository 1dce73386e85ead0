// What the benchmarks share: a simulated machine in a temporary folder whose
// second disk is a sparse image with one partition, FAT made by mkfs.fat or
// NTFS by the engine's formatter, the engine started over it, a wall clock
// and the process's peak memory.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/kxpart.h"
#include "testsupport.h"

namespace bench {

namespace fs = std::filesystem;

inline constexpr std::uint32_t PART_START = 63;
inline constexpr std::uint64_t MiB = 1024 * 1024;

// Prints the message and ends the program with status 1, removing first
// the folders a FailCleanup holds: exit runs no destructors, and a failed
// run must not leave its images behind.
[[noreturn]] void Fail(const std::string& message);

// Holds `folder` for Fail to remove while it lives.
class FailCleanup {
public:
    explicit FailCleanup(fs::path folder);
    ~FailCleanup();
    FailCleanup(const FailCleanup&) = delete;
    FailCleanup& operator=(const FailCleanup&) = delete;

private:
    fs::path folder_;
};

class Machine {
public:
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // A partition of `bytes` (whole cylinders) at sector 63 of disk 1, of
    // type `type`, formatted by mkfs.fat with `options`.
    void MakeFat(std::uint64_t bytes, std::uint8_t type, const std::vector<std::string>& options);
    // The same of type 7, an NTFS 1.2 volume made by the engine's formatter.
    void MakeNtfs(std::uint64_t bytes);
    // The same partition of type 0x83 made by mke2fs with `options`.
    void MakeExt2(std::uint64_t bytes, const std::vector<std::string>& options);
    // An mtools command on the partition: {"mcopy", ...} gets "-i image@@offset".
    testsupport::RunResult Mtools(std::vector<std::string> cmd) const;
    // The engine started over the machine; the record of the FAT partition.
    partition_info_tag* Open();
    void Close();

    const fs::path& Folder() const { return tmp_.path(); }
    const fs::path& Image() const { return img_; }
    std::uint64_t PartSectors() const { return sectors_; }

private:
    // The image with the table entry of the partition, and nothing in it.
    void MakeTable(std::uint64_t bytes, std::uint8_t type);

    testsupport::TempDir tmp_;
    FailCleanup cleanup_{tmp_.path()};
    fs::path img_;
    std::uint64_t sectors_ = 0;
    std::vector<std::string> args_{"A:\\ARDENTIX\\ardentix.exe"};
    std::vector<char*> argv_;
    bool open_ = false;
};

// The boot-sector view a benchmark needs to find clusters on the image.
struct FatGeometry {
    std::uint32_t bytesPerSect = 0, sectsPerClust = 0, reserved = 0, fats = 0, sectsPerFat = 0;
    std::uint32_t firstDataSect = 0;  // relative to the partition
    std::uint32_t clusters = 0;
    std::uint32_t ClustSect(std::uint32_t c) const { return firstDataSect + (c - 2) * sectsPerClust; }
    std::uint32_t ClustBytes() const { return bytesPerSect * sectsPerClust; }
};
FatGeometry ReadGeometry(const Machine& m);

// Seconds since construction.
class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double Seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

// The flushes of the machine's disks so far, and the seconds they took: the
// ordering points of a change are part of its time.
struct Flushes {
    std::uint64_t count = 0;
    double seconds = 0;
    std::uint64_t hostSyncs = 0;  // the flushes that had something to sync
};
Flushes DiskFlushes();

// The process's own peak resident set in KiB (VmHWM), or -1 when the kernel
// does not say. Not getrusage: a process started by posix_spawn or vfork
// inherits as its peak that of the parent whose memory it ran in until exec.
long PeakRssKiB();
// Starts the peak over from what is resident now, so that PeakRssKiB then
// tells the peak of one step rather than of everything the program did
// before it; false where the kernel cannot.
bool ResetPeakRss();

// CPU seconds the process has spent so far in its own code and in the kernel.
struct CpuSeconds {
    double user = 0, system = 0;
};
CpuSeconds ProcessCpu();

// Bytes the process has read and written through system calls so far
// (rchar and wchar of /proc/self/io).
struct IoBytes {
    std::uint64_t read = 0, written = 0;
};
IoBytes ProcessIo();

// One request of a plain copy: `n` sectors at sector `at` into or out of
// `buf`; false when it failed.
using SectorIo = std::function<bool(std::uint32_t at, std::uint8_t* buf, std::uint32_t n)>;

// Seconds to copy `bytes` from sector `from` to sector `to` in requests of
// `chunk` bytes, each read whole before it is written: front to back, or
// back to front where the destination lies above an overlapping source, so
// that every sector is read before anything is written over it. Negative
// when a request failed.
double PlainCopy(std::uint32_t from, std::uint32_t to, std::uint64_t bytes, std::uint32_t chunk, const SectorIo& read,
                 const SectorIo& write);

// The same through kxFatRead and kxFatWrite of the handle (the handle's
// sectors); the disk layer's early writeback is off for it.
double SequentialCopy(std::uint32_t handle, std::uint32_t from, std::uint32_t to, std::uint64_t bytes,
                      std::uint32_t chunk);

// The same through phyRead and phyWrite of the disk, from one disk sector to
// another: the stack a move's transfers go through, without the partition
// handles.
double DiskCopy(disk_info_tag* di, std::uint32_t from, std::uint32_t to, std::uint64_t bytes, std::uint32_t chunk);

// Bytes `from` to `to` of the open file written with zeros.
void WriteZeros(int fd, off_t from, off_t to);
// Every hole of the (sparse) image written with zeros, so that a timed write
// rewrites allocated bytes wherever it lands; then all of it on the host disk.
void AllocateImage(const fs::path& image);
// The image's dirty pages on the host disk, so that no writeback of earlier
// work runs during a timed step.
void SyncImage(const fs::path& image);
// The machine's partition alone, for outside tools; its holes stay holes.
fs::path PartitionCopy(const Machine& m);

// `bytes` of a pseudo-random pattern that differs by `seed`.
std::vector<std::uint8_t> Content(std::uint32_t bytes, std::uint32_t seed);

// Bytes of a linear congruential sequence from seed: no two clusters of a
// file alike, so a cluster written to the wrong place shows.
std::vector<std::uint8_t> FileData(std::size_t bytes, std::uint32_t seed);

void Report(const std::string& what, double seconds, std::uint64_t bytes);

}  // namespace bench
