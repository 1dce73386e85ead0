/*
 * Opens a disk image, block device or in-memory image and moves whole sectors to and from it.
 * Ordinary reads and writes pass through one routine that checks state and range, applies the
 * configured faults, consults the power line and then does the host I/O; the raw calls skip faults
 * and power. Writes set a flag that tells the next flush there is something to sync. Callers of
 * the low-level I/O routine must check the range first, since it does not.
 */
#include "machine/disk.h"

#include "machine/error.h"
#include "machine/write_hold.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace machine {

// Counts only whole cylinders of 255 * 63 = 16065 sectors. 80325 sectors give 5; a remainder is
// dropped, and a disk smaller than one cylinder gets 0.
Geometry auto_geometry(std::uint64_t sectors) {
    Geometry g;
    g.heads = 255;
    g.sectors_per_track = 63;
    g.cylinders = sectors / (255 * 63);
    return g;
}

std::unique_ptr<Disk> Disk::open(const DiskConfig& cfg, const std::vector<Fault>& faults, const std::string& ini,
                                 PowerLine* power) {
    // Owned from the start, so an error thrown further down still closes the descriptor through
    // the destructor.
    std::unique_ptr<Disk> d(new Disk(cfg));
    // Not owned: the destructor leaves it alone, so it must outlive the disk.
    d->power_ = power;
    for (const Fault& f : faults)
        if (f.disk == cfg.number) d->faults_.add(f);
    // Absent media has no file behind it; the other calls rely on present() to turn requests away.
    if (cfg.media == Media::absent) return d;

    // Throws every time, so the code after a call to it can assume the check passed. It names the
    // path's line, or the section's line if no path line is known.
    auto fail = [&](const std::string& what) -> void {
        int line = cfg.path_line ? cfg.path_line : cfg.line;
        throw MachineError(ini + ":" + std::to_string(line) + ": disk" + std::to_string(cfg.number) + " '" +
                           cfg.path.string() + "' " + what);
    };
    struct stat st{};
    if (::stat(cfg.path.c_str(), &st) != 0) fail(std::string("cannot be opened: ") + std::strerror(errno));
    d->block_device_ = S_ISBLK(st.st_mode);
    if (!d->block_device_ && !S_ISREG(st.st_mode)) fail("is neither an image file nor a block device");
    int flags = (cfg.read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    // On a block device O_EXCL fails with EBUSY while it is mounted or in use.
    if (d->block_device_) flags |= O_EXCL;
    d->fd_ = ::open(cfg.path.c_str(), flags);
    if (d->fd_ < 0) {
        // Saved at once, because building the message could change errno.
        int e = errno;
        if (d->block_device_ && e == EBUSY) fail("is mounted or in use; refused");
        fail(std::string("cannot be opened: ") + std::strerror(e));
    }
    if (d->block_device_) {
        std::uint64_t bytes = 0;
        // stat gives no usable size for a block device, so the kernel is asked for it.
        if (::ioctl(d->fd_, BLKGETSIZE64, &bytes) != 0) fail(std::string("size unknown: ") + std::strerror(errno));
        d->size_ = bytes;
    } else {
        d->size_ = static_cast<std::uint64_t>(st.st_size);
    }
    d->geometry_ = cfg.auto_geometry ? auto_geometry(d->sector_count()) : cfg.geometry;
    // A geometry beyond the image would have the system count sectors that
    // are not there.
    const Geometry& g = d->geometry_;
    const std::uint64_t track = std::uint64_t{g.heads} * g.sectors_per_track;
    // Dividing avoids the overflow that multiplying three large parts could cause. Geometry
    // 1000,64,32 has 2048 sectors per cylinder, so an image of 2047999 sectors yields 999 and is
    // refused. Neither heads nor sectors may be 0 here; the ini parser rejects such a geometry.
    if (!cfg.auto_geometry && g.cylinders > d->sector_count() / track)
        fail("has " + std::to_string(d->sector_count()) + " sectors, fewer than its geometry " +
             std::to_string(g.cylinders) + "," + std::to_string(g.heads) + "," +
             std::to_string(g.sectors_per_track) + " describes");
    d->device_ = st.st_dev;
    d->inode_ = st.st_ino;
    // st_dev and st_ino describe the device node, while st_rdev is the device itself, so two nodes
    // for one device get the same identity.
    if (d->block_device_) d->device_ = st.st_rdev, d->inode_ = 0;
    return d;
}

// Needs a non-null image unless the media is absent. No power line is attached, so power cuts do
// not apply.
std::unique_ptr<Disk> Disk::in_memory(const DiskConfig& cfg, const std::vector<Fault>& faults,
                                     std::shared_ptr<MemoryImage> image) {
    std::unique_ptr<Disk> d(new Disk(cfg));
    for (const Fault& f : faults)
        if (f.disk == cfg.number) d->faults_.add(f);
    if (cfg.media == Media::absent) return d;
    // Read before the next line moves the pointer away.
    d->size_ = image->sector_count() * kSectorSize;
    d->memory_ = std::move(image);
    d->geometry_ = cfg.auto_geometry ? auto_geometry(d->sector_count()) : cfg.geometry;
    return d;
}

Disk::~Disk() {
    if (fd_ >= 0) ::close(fd_);
}

// Loops until all sectors are moved, as pread and pwrite may transfer less than asked. A signal
// restarts the call, and reaching the end of the file counts as a general failure.
std::uint32_t Disk::host_io(bool write, std::uint64_t first, std::uint64_t count, void* buffer) const {
    if (memory_) {
        write ? memory_->write(first, count, buffer) : memory_->read(first, count, buffer);
        return code::ok;
    }
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::uint64_t left = count * kSectorSize;
    auto off = static_cast<off_t>(first * kSectorSize);
    while (left > 0) {
        ssize_t n = write ? ::pwrite(fd_, p, left, off) : ::pread(fd_, p, left, off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The host disk itself failed (or an image shrank under us).
            if (n < 0 && errno == EIO) return write ? code::write_fault : code::read_fault;
            return code::gen_failure;
        }
        p += n;
        left -= static_cast<std::uint64_t>(n);
        off += n;
    }
    return code::ok;
}

// Sets done to the sectors that count as transferred. It stays 0 when a check or the host I/O
// fails.
std::uint32_t Disk::transfer(bool write, std::uint64_t first, std::uint32_t count, void* buffer,
                             std::uint32_t& done) {
    done = 0;
    if (!present()) return code::not_ready;
    if (write && read_only()) return code::write_protect;
    // Subtracting instead of adding keeps a huge first from wrapping round. On 100 sectors, first
    // 98 with count 3 fails because only 2 remain.
    if (first > sector_count() || count > sector_count() - first) return code::sector_not_found;
    std::uint64_t n = count;
    std::uint32_t result = code::ok;
    if (auto hit = faults_.find(cfg_.number, write, first, count)) {
        // Sectors before the fault still move: 8 sectors from 100 with a fault at 103 transfer 3.
        // A short fault then reports success with done at 3, any other reports its code.
        n = hit->sector - first;
        result = hit->short_transfer ? code::ok : hit->code;
    }
    if (write && power_) {
        // Asked before the normal write. On a cut, only the leading sectors the verdict allows go
        // out, and never past a fault, before off() is called.
        PowerLine::Verdict v = power_->disk_write(*this, first, count);
        if (v.cut) {
            if (std::uint64_t reach = v.reach < n ? v.reach : n) host_io(true, first, reach, buffer);
            power_->off();
        }
    }
    if (n > 0) {
        // Taken for writes only, and held until the end of this block, so it also covers the
        // write-back hint.
        std::optional<WriteHold> hold;
        if (write) hold.emplace();
        std::uint32_t r = host_io(write, first, n, buffer);
        // Marked once the bytes are in the host's cache, failed or not: a
        // flush already under way does not promise them.
        if (write) written_ = true;
        if (r != code::ok) return r;
        if (write) start_writeback(first, n);
    }
    done = static_cast<std::uint32_t>(n);
    return result;
}

void Disk::start_writeback(std::uint64_t first, std::uint64_t count) {
    // Small writes are mostly tables and maps written again soon; only bulk
    // data gains from reaching the host disk while the next piece is copied.
    if (memory_ || !write_behind_ || count * kSectorSize < kWriteBehindBytes) return;
    // Only a hint: the flush still syncs everything, so a failure is ignored.
    (void)::sync_file_range(fd_, static_cast<off_t>(first * kSectorSize), static_cast<off_t>(count * kSectorSize),
                            SYNC_FILE_RANGE_WRITE);
}

// The steps are ordered: count the flush, apply a configured fault, tell the power line, and only
// then sync if something was written.
std::uint32_t Disk::flush() {
    if (!present()) return code::not_ready;
    // Counted before the fault lookup, so the first flush is number 1, as in the ini. A flush that
    // fails by a fault uses up its number too.
    ++flushes_;
    // Nothing is promised: what is unflushed stays so for the next flush.
    if (auto failed = faults_.flush_fault(cfg_.number, flushes_)) return *failed;
    if (power_) power_->flushed(*this);
    // Cleared before the sync: a write from another thread during it is
    // synced by the next flush.
    if (memory_ || !written_.exchange(false)) return code::ok;
    ++host_syncs_;
    // An image's data reach its host disk; a device's its medium.
    const auto start = std::chrono::steady_clock::now();
    int r = block_device_ ? ::fsync(fd_) : ::fdatasync(fd_);
    flush_seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // EINVAL and EROFS mean the target does not support syncing, which counts as success. After
    // any other error the flag is set again, so the next flush retries.
    if (r != 0 && errno != EINVAL && errno != EROFS) {
        written_ = true;
        return errno == EIO ? code::write_fault : code::gen_failure;
    }
    return code::ok;
}

std::uint32_t Disk::read(std::uint64_t first, std::uint32_t count, void* buffer, std::uint32_t& done) {
    return transfer(false, first, count, buffer, done);
}

std::uint32_t Disk::write(std::uint64_t first, std::uint32_t count, const void* buffer, std::uint32_t& done) {
    // host_io only reads from the buffer when writing.
    return transfer(true, first, count, const_cast<void*>(buffer), done);
}

// Ignores configured faults, and returns true only if every sector was read.
bool Disk::read_raw(std::uint64_t first, std::uint32_t count, void* buffer) const {
    if (!present() || first > sector_count() || count > sector_count() - first) return false;
    return host_io(false, first, count, buffer) == code::ok;
}

// Consults the power line only when it asks for file sectors; configured faults do not apply.
bool Disk::write_file_sectors(std::uint64_t first, std::uint32_t count, const void* buffer) {
    if (power_ && power_->file_sectors()) {
        PowerLine::Verdict v = power_->disk_write(*this, first, count);
        if (v.cut) {
            if (v.reach) write_raw(first, v.reach, buffer);
            power_->off();
        }
    }
    return write_raw(first, count, buffer);
}

bool Disk::write_raw(std::uint64_t first, std::uint32_t count, const void* buffer) {
    if (!present() || read_only() || first > sector_count() || count > sector_count() - first) return false;
    const bool ok = host_io(true, first, count, const_cast<void*>(buffer)) == code::ok;
    // Set even after a failure, since some of the bytes may have reached the host and need the
    // next flush.
    written_ = true;
    return ok;
}

}  // namespace machine
