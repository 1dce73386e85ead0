// One physical disk of the machine: an image file or a block device.
#pragma once

#include "machine/config.h"
#include "machine/faults.h"
#include "machine/memory_image.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace machine {

inline constexpr std::uint32_t kSectorSize = 512;

class Disk {
public:
    // Opens the disk of a [diskN] section. A block device is opened exclusively,
    // so a mounted one is refused. `faults` are those of this disk. Throws
    // MachineError naming `ini` and the line of the path. Writes go through
    // the machine's power line when one is given.
    static std::unique_ptr<Disk> open(const DiskConfig& cfg, const std::vector<Fault>& faults,
                                      const std::string& ini, PowerLine* power = nullptr);
    // A disk whose sectors are `image`, shared with whoever fills it; its
    // size is the image's, its geometry that of `cfg`.
    static std::unique_ptr<Disk> in_memory(const DiskConfig& cfg, const std::vector<Fault>& faults,
                                           std::shared_ptr<MemoryImage> image);
    ~Disk();
    Disk(const Disk&) = delete;
    Disk& operator=(const Disk&) = delete;

    int number() const { return cfg_.number; }
    Media media() const { return cfg_.media; }
    bool present() const { return cfg_.media != Media::absent; }
    bool read_only() const { return cfg_.read_only; }
    bool block_device() const { return block_device_; }
    std::uint8_t bios() const { return cfg_.bios; }
    const std::filesystem::path& path() const { return cfg_.path; }
    const DiskConfig& config() const { return cfg_; }
    std::uint64_t size_bytes() const { return size_; }
    std::uint64_t sector_count() const { return size_ / kSectorSize; }
    Geometry geometry() const { return geometry_; }

    // Device transfers of whole sectors with the fault map applied. Returns 0 or
    // a system error; `done` is the number of sectors moved. A faulty sector
    // fails the call after the sectors before it were moved; a short fault
    // stops there with success; a transfer past the end fails (27) and moves
    // nothing; a write to a read-only disk fails (19) and moves nothing.
    std::uint32_t read(std::uint64_t first, std::uint32_t count, void* buffer, std::uint32_t& done);
    std::uint32_t write(std::uint64_t first, std::uint32_t count, const void* buffer, std::uint32_t& done);

    // What was written reaches the medium (the host file's data synced): 0
    // or a system error. Counted and seen by the power line every time; the
    // host is asked only when something was written since its last sync.
    std::uint32_t flush();
    std::uint64_t flushes() const { return flushes_; }
    std::uint64_t host_syncs() const { return host_syncs_; }
    double flush_seconds() const { return flush_seconds_; }
    // A device write of at least kWriteBehindBytes has the host start writing
    // it to its disk at once, so that the next flush has little left to wait
    // for; off, writes stay in the host's cache until a flush or the host's
    // own writeback (what a plain copy does, for comparison).
    static constexpr std::uint64_t kWriteBehindBytes = 1u << 20;
    void set_write_behind(bool on) { write_behind_ = on; }
    bool write_behind() const { return write_behind_; }
    // Another process wrote the image (mtools, a formatter): the next flush
    // must reach the host. Call it after the writer is done.
    void mark_written() { written_ = true; }

    // The machine's own reads (partition tables, boot sectors): no faults.
    bool read_raw(std::uint64_t first, std::uint32_t count, void* buffer) const;
    // The machine's own writes (a cache losing what it held): no faults, not counted.
    bool write_raw(std::uint64_t first, std::uint32_t count, const void* buffer);
    // A sector write of a change the file layer makes in this process: no
    // faults; counted by the power line only with [power] files = sectors.
    bool write_file_sectors(std::uint64_t first, std::uint32_t count, const void* buffer);

    // Whether both are the same file or device (under whatever names).
    bool same_storage(const Disk& other) const {
        if (!present() || !other.present()) return false;
        if (memory_ || other.memory_) return memory_ == other.memory_;
        return device_ == other.device_ && inode_ == other.inode_;
    }

private:
    explicit Disk(DiskConfig cfg) : cfg_(std::move(cfg)) {}
    std::uint32_t transfer(bool write, std::uint64_t first, std::uint32_t count, void* buffer, std::uint32_t& done);
    std::uint32_t host_io(bool write, std::uint64_t first, std::uint64_t count, void* buffer) const;
    void start_writeback(std::uint64_t first, std::uint64_t count);

    DiskConfig cfg_;
    FaultMap faults_;
    PowerLine* power_ = nullptr;
    std::uint64_t flushes_ = 0;
    std::uint64_t host_syncs_ = 0;
    // True from the open on: what an earlier process left in the page cache
    // is made durable by the first flush.
    std::atomic<bool> written_{true};
    double flush_seconds_ = 0;
    bool write_behind_ = true;
    std::shared_ptr<MemoryImage> memory_;
    int fd_ = -1;
    bool block_device_ = false;
    std::uint64_t size_ = 0;
    Geometry geometry_;
    std::uint64_t device_ = 0, inode_ = 0;
};

// The usual translation of a size: 255 heads, 63 sectors, whole cylinders.
Geometry auto_geometry(std::uint64_t sectors);

}  // namespace machine
