/*
 * Serves file calls on an NTFS partition by running libntfs-3g over the machine's own disk. Each
 * such call makes a Mount, which replays a leftover log and mounts the volume; a DosPath is then
 * walked from the root folder to an inode, which is read or changed. A mount for writing gathers
 * its sectors in Device::pending, and Mount::close unmounts before it hands them to the log, so a
 * call that fails earlier leaves its changes unwritten. Failures travel as FileStatus, mostly
 * built while errno still holds the library's reason.
 */
#include "machine/ntfs_files.h"

#include "machine/error.h"
#include "machine/ntfs_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cstddef>
#include <ctime>
#include <map>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <ntfs-3g/types.h>
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/device.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/logging.h>
#include <ntfs-3g/volume.h>
}
// libntfs-3g's own min and max would take the standard library's place.
#undef min
#undef max

namespace machine::ntfs {
namespace {

FileStatus fail(std::uint32_t code, std::string message) { return {code, std::move(message)}; }

// Has to run before anything else can change errno; where a clean-up comes first, the text is
// saved beforehand, as in Mount::open.
std::string errno_text() { return std::strerror(errno); }

// The machine's ANSI code page (1252) is what names arrive in.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Each byte becomes one UTF-16 unit, so the length stays the same. Bytes 0x80 to 0x9F go through
// the table, 0x80 giving 0x20AC; the others already equal their code point, so 0xE9 stays 0x00E9.
std::u16string to_utf16(const std::string& s) {
    std::u16string out;
    for (unsigned char c : s) out += (c >= 0x80 && c < 0xA0) ? kCp1252High[c - 0x80] : static_cast<char16_t>(c);
    return out;
}

// The name of a $FILE_NAME value, copied out of its packed record.
std::vector<ntfschar> name_of(const FILE_NAME_ATTR* fn) {
    // Reads the units byte by byte, low byte first, because the packed record does not promise
    // that they are aligned. The length counts units, not bytes: 0x41 0x00 make the single unit
    // 0x0041.
    const auto* raw = reinterpret_cast<const std::uint8_t*>(fn) + offsetof(FILE_NAME_ATTR, file_name);
    std::vector<ntfschar> out(fn->file_name_length);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<ntfschar>(raw[2 * i] | raw[2 * i + 1] << 8);
    return out;
}

// The reverse of to_utf16. A unit with no byte in the code page turns into '?', and such a name
// cannot be turned back into the stored one.
std::string to_ansi(const std::vector<ntfschar>& name) {
    std::string out;
    for (ntfschar u : name) {
        char16_t c = static_cast<char16_t>(u);
        if (c < 0x80 || (c >= 0xA0 && c < 0x100)) {
            out += static_cast<char>(c);
            continue;
        }
        // The position in the table gives the byte: 0x0160 sits at index 10 and becomes 0x8A.
        const char16_t* hit = std::find(std::begin(kCp1252High), std::end(kCp1252High), c);
        out += hit == std::end(kCp1252High) ? '?' : static_cast<char>(0x80 + (hit - kCp1252High));
    }
    return out;
}

std::string upper(std::string s) {
    // The cast keeps bytes from 0x80 up from reaching toupper as negative values, for which its
    // behaviour is undefined.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The device: byte ranges of the partition through the machine's disk,
// whole sectors at a time. A mount for writing keeps what it writes until
// the call is done (read back from here), and the log then writes it whole.
struct Device {
    Partition part;
    s64 pos = 0;
    bool read_only = false;
    bool logging = false;
    // Keyed by sector, so a second write of a sector replaces the first and the log gets each
    // sector once.
    std::map<std::uint32_t, SectorBytes> pending;  // partition-relative

    s64 size() const { return static_cast<s64>(part.sectors * kSectorSize); }

    // Moves n whole sectors at partition sector rel. A logging write ends in pending and touches
    // no disk. A read takes the disk's content and lays the pending sectors over it: with sector 7
    // pending, a read of 5 to 8 replaces the third sector of p. Without that the library would get
    // old content back for what it has just written.
    bool sectors(bool write, std::uint64_t rel, std::uint32_t n, std::uint8_t* p) {
        std::uint32_t done = 0;
        if (write && logging) {
            for (std::uint32_t i = 0; i < n; ++i)
                std::memcpy(pending[static_cast<std::uint32_t>(rel + i)].data(), p + std::size_t{i} * kSectorSize, kSectorSize);
            return true;
        }
        std::uint32_t r = write ? part.disk->write(part.start + rel, n, p, done) : part.disk->read(part.start + rel, n, p, done);
        if (r || done != n) return false;
        if (!write)
            for (auto it = pending.lower_bound(static_cast<std::uint32_t>(rel)); it != pending.end() && it->first < rel + n; ++it)
                std::memcpy(p + std::size_t{it->first - rel} * kSectorSize, it->second.data(), kSectorSize);
        return true;
    }

    // Serves a byte range with sector transfers and returns the count after cutting it at the
    // partition's end, or -1 with errno set; a failure part way gives no partial count. With
    // 512-byte sectors, 1500 bytes at offset 700 go as 324 bytes of sector 1, then sectors 2 and 3
    // whole, then 152 bytes of sector 4.
    s64 transfer(bool write, void* buffer, s64 count, s64 offset) {
        if (offset < 0 || count < 0) return errno = EINVAL, -1;
        if (write && read_only) return errno = EROFS, -1;
        // An offset at or past the end leaves zero bytes, which the caller sees as end of file and
        // not as an error.
        count = std::min(count, std::max<s64>(0, size() - offset));
        auto* p = static_cast<std::uint8_t*>(buffer);
        std::uint8_t sector[kSectorSize];
        for (s64 left = count; left > 0;) {
            std::uint64_t at = static_cast<std::uint64_t>(offset) / kSectorSize;
            std::uint32_t into = static_cast<std::uint32_t>(offset % kSectorSize);
            if (into == 0 && left >= static_cast<s64>(kSectorSize)) {
                // At most 2048 sectors go in one step, which also keeps the count within 32 bits;
                // the loop takes the rest.
                auto n = static_cast<std::uint32_t>(std::min<s64>(left / kSectorSize, 2048));
                if (!sectors(write, at, n, p)) return errno = EIO, -1;
                s64 bytes = s64{n} * kSectorSize;
                p += bytes, offset += bytes, left -= bytes;
                continue;
            }
            auto piece = static_cast<std::uint32_t>(std::min<s64>(left, kSectorSize - into));
            // Read first even for a write, so that the bytes around the piece keep their content.
            // The read includes pending sectors, so an earlier partial write of the same sector is
            // not lost.
            if (!sectors(false, at, 1, sector)) return errno = EIO, -1;
            if (write) {
                std::memcpy(sector + into, p, piece);
                if (!sectors(true, at, 1, sector)) return errno = EIO, -1;
            } else {
                std::memcpy(p, sector + into, piece);
            }
            p += piece, offset += piece, left -= piece;
        }
        return count;
    }
};

Device* dev_of(ntfs_device* d) { return static_cast<Device*>(d->d_private); }

int dev_open(ntfs_device* d, int flags) {
    if (NDevOpen(d)) return errno = EBUSY, -1;
    // Only the access mode decides, since other flags may be set beside it. transfer then refuses
    // writes with EROFS.
    dev_of(d)->read_only = (flags & O_ACCMODE) == O_RDONLY;
    if (dev_of(d)->read_only) NDevSetReadOnly(d);
    NDevSetOpen(d);
    return 0;
}
int dev_close(ntfs_device* d) {
    NDevClearOpen(d);
    return 0;
}
// A position past the end is accepted, and a transfer there moves nothing. A negative result fails
// and leaves pos as it was.
s64 dev_seek(ntfs_device* d, s64 offset, int whence) {
    Device* dev = dev_of(d);
    s64 to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? dev->pos + offset : dev->size() + offset;
    if (to < 0) return errno = EINVAL, -1;
    return dev->pos = to;
}
s64 dev_read(ntfs_device* d, void* buf, s64 count) {
    s64 n = dev_of(d)->transfer(false, buf, count, dev_of(d)->pos);
    if (n > 0) dev_of(d)->pos += n;
    return n;
}
// The const_cast is there because transfer takes one buffer type for both directions; a logging
// write only copies out of the buffer.
s64 dev_write(ntfs_device* d, const void* buf, s64 count) {
    s64 n = dev_of(d)->transfer(true, const_cast<void*>(buf), count, dev_of(d)->pos);
    if (n > 0) dev_of(d)->pos += n;
    return n;
}
s64 dev_pread(ntfs_device* d, void* buf, s64 count, s64 offset) { return dev_of(d)->transfer(false, buf, count, offset); }
s64 dev_pwrite(ntfs_device* d, const void* buf, s64 count, s64 offset) {
    return dev_of(d)->transfer(true, const_cast<void*>(buf), count, offset);
}
// Nothing to flush: written sectors wait in pending until Mount::close passes them on, and a sync
// in the middle of a call must not put half a change on the disk.
int dev_sync(ntfs_device*) { return 0; }
int dev_stat(ntfs_device* d, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFREG;
    st->st_size = dev_of(d)->size();
    return 0;
}
// ENOTTY is the standard answer to a request a device does not support.
int dev_ioctl(ntfs_device*, unsigned long, void*) { return errno = ENOTTY, -1; }

// The initialisers are positional and have to follow the field order of ntfs_device_operations.
ntfs_device_operations kDeviceOps = {dev_open, dev_close, dev_seek,  dev_read, dev_write, dev_pread,
                                     dev_pwrite, dev_sync, dev_stat, dev_ioctl};

// A mount for the length of one call.
class Mount {
public:
    // Finds vol_ set when a call returned without close(), as the reading calls do. The unmount
    // runs while device_ still exists, because the library calls back into it. Whatever is in
    // pending then goes with device_, so a failed change does not reach the disk.
    ~Mount() {
        if (vol_) ntfs_umount(vol_, FALSE);
    }
    // The library's device keeps the address of device_, so a Mount has to stay where it is until
    // it is unmounted.
    FileStatus open(const Partition& p, bool write) {
        // A static initialiser runs once per process, so the environment variable counts as it
        // stands at the first mount.
        static const bool quiet = [] {
            if (!std::getenv("NTSIM_NTFS_LOG")) ntfs_log_set_handler(ntfs_log_handler_null);
            else ntfs_log_set_handler(ntfs_log_handler_stderr), ntfs_log_set_levels(0xFFFF);
            return true;
        }();
        (void)quiet;
        device_.part = p;
        // What a call cut short left in the log goes in place before
        // anything reads the volume.
        replay_log(p);
        // From here on a writing mount's sectors collect in pending, including those the library
        // writes while mounting.
        device_.logging = write;
        ntfs_device* dev = ntfs_device_alloc("ntsim", 0, &kDeviceOps, &device_);
        if (!dev) return fail(code::gen_failure, "no NTFS device: " + errno_text());
        vol_ = ntfs_device_mount(dev, write ? NTFS_MNT_NONE : NTFS_MNT_RDONLY);
        if (!vol_) {
            // The text is taken before the free, which may change errno. A failed mount leaves the
            // device to the caller, whereas ntfs_umount frees it along with the volume.
            std::string why = errno_text();
            ntfs_device_free(dev);
            return fail(code::unrecognized_volume, "libntfs-3g cannot mount the volume: " + why);
        }
        // NT looks names up without regard to case.
        ntfs_set_ignore_case(vol_);
        return {};
    }
    // The unmount writes what libntfs-3g still holds; its failure is the call's.
    FileStatus close() {
        ntfs_volume* v = vol_;
        // Cleared first so that the destructor does not unmount again, even when this unmount
        // fails.
        vol_ = nullptr;
        if (v && ntfs_umount(v, FALSE)) return fail(code::write_fault, "libntfs-3g cannot unmount: " + errno_text());
        // The log has to wait for the unmount, which still adds sectors to pending; written
        // earlier, it would lack them.
        device_.logging = false;
        if (std::uint32_t r = write_through_log(device_.part, device_.pending))
            return fail(r, "the volume's changes cannot be written");
        device_.pending.clear();
        return {};
    }
    ntfs_volume* vol() const { return vol_; }

private:
    Device device_;
    ntfs_volume* vol_ = nullptr;
};

// Closing an inode also writes its dirty state back, so the moment an Inode is reset matters in
// the calls below.
struct InodeCloser {
    void operator()(ntfs_inode* ni) const { ntfs_inode_close(ni); }
};
using Inode = std::unique_ptr<ntfs_inode, InodeCloser>;
// An attribute refers to its inode and has to be closed before it; declaring the Attr after the
// Inode gives that order on return.
struct AttrCloser {
    void operator()(ntfs_attr* na) const { ntfs_attr_close(na); }
};
using Attr = std::unique_ptr<ntfs_attr, AttrCloser>;

std::vector<ntfschar> uname(const std::string& name) {
    std::u16string u = to_utf16(name);
    return std::vector<ntfschar>(u.begin(), u.end());
}

// The inode a name in `dir` refers to, or null with errno set.
Inode child(ntfs_inode* dir, const std::string& name) {
    std::vector<ntfschar> u = uname(name);
    // NTFS holds the length of a name in one byte, so 255 units is the limit.
    if (u.empty() || u.size() > 255) return errno = EINVAL, nullptr;
    u64 ref = ntfs_inode_lookup_by_name(dir, u.data(), static_cast<int>(u.size()));
    if (ref == static_cast<u64>(-1)) return nullptr;
    // MREF takes the record number out of the reference and drops the sequence number in its upper
    // bits.
    return Inode(ntfs_inode_open(dir->vol, MREF(ref)));
}

// Two opens of one inode: libntfs-3g may hand out the same object twice, and
// two objects of one inode must not both be written. The second goes.
bool drop_duplicate(const Inode& keep, Inode& dup) {
    if (!keep || !dup || keep->mft_no != dup->mft_no) return false;
    // When both hold the same object, dup just lets go of it; a reset would close what keep still
    // uses.
    if (keep.get() == dup.get()) (void)dup.release();
    else dup.reset();
    return true;
}

bool is_dir(const ntfs_inode* ni) { return (ni->mrec->flags & MFT_RECORD_IS_DIRECTORY) != 0; }

// The inode of `parts[0..count)`; for a missing one `missing_code` says which.
FileStatus walk(ntfs_volume* vol, const DosPath& path, std::size_t count, Inode& out, const std::string& shown) {
    // Goes down from the root, each folder closing as the next inode takes its place. With count 0
    // the root itself is the result. After a failed step out still holds the last inode reached.
    out.reset(ntfs_inode_open(vol, FILE_root));
    if (!out) return fail(code::gen_failure, "the root folder cannot be opened: " + errno_text());
    for (std::size_t i = 0; i < count; ++i) {
        if (!is_dir(out.get())) return fail(code::path_not_found, "'" + shown + "': not a folder");
        Inode next = child(out.get(), path.parts[i]);
        if (!next) {
            // Compared with the full path and not with count, so a walk that stops at the parent
            // reports a missing folder. Of three parts, a missing second gives path_not_found and
            // a missing third file_not_found.
            bool last = i + 1 == path.parts.size();
            return fail(last ? code::file_not_found : code::path_not_found,
                        "'" + shown + (last ? "' does not exist" : "': the folder does not exist"));
        }
        out = std::move(next);
    }
    return {};
}

std::string shown(const DosPath& p) {
    std::string s(1, p.letter);
    s += ":";
    for (const std::string& part : p.parts) s += "\\" + part;
    // Parts A and B on letter C give C:\A\B. The root has no part to bring a backslash, so it gets
    // its own: C:\.
    if (p.parts.empty()) s += "\\";
    return s;
}

// The path as libntfs-3g's own lookups spell it, for its cache.
std::string slash_path(const DosPath& p) {
    std::string s;
    for (const std::string& part : p.parts) s += "/" + part;
    return s;
}

// The names the inode has in `parent`: the long one and the DOS one.
void names_in(ntfs_inode* ni, u64 parent, DirEntry& e) {
    // Goes through the $FILE_NAME records, since a file has one for each hard link and may keep
    // its long and DOS names apart. Records for other folders are passed over, or the entry could
    // show a name the file bears elsewhere.
    ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni, nullptr);
    if (!ctx) return;
    while (!ntfs_attr_lookup(AT_FILE_NAME, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx)) {
        // The value_offset used below applies to resident attributes only.
        if (ctx->attr->non_resident) continue;
        auto* fn = reinterpret_cast<FILE_NAME_ATTR*>(reinterpret_cast<u8*>(ctx->attr) + ctx->attr->value_offset);
        if (MREF(fn->parent_directory) != MREF(parent)) continue;
        std::string name = to_ansi(name_of(fn));
        // A DOS record fills the short name alone, one marked as both fills both fields, and the
        // rest give just the long name.
        if (fn->file_name_type == FILE_NAME_DOS) {
            e.short_name = upper(name);
        } else {
            e.name = name;
            if (fn->file_name_type == FILE_NAME_WIN32_AND_DOS) e.short_name = upper(name);
        }
    }
    ntfs_attr_put_search_ctx(ctx);
    // Without a DOS name of its own, a name that is one already serves.
    if (e.short_name.empty() && !e.name.empty() && e.name.size() <= 12) {
        std::size_t dot = e.name.find('.');
        // readme.txt fits, with its dot at 6 and three characters after it, and yields README.TXT.
        // a.b.c fails on its second dot, and a name with a space is turned down below.
        bool fits = dot == std::string::npos ? e.name.size() <= 8
                                             : dot <= 8 && e.name.size() - dot - 1 <= 3 &&
                                                   e.name.find('.', dot + 1) == std::string::npos;
        if (fits && e.name.find(' ') == std::string::npos) e.short_name = upper(e.name);
    }
    if (e.name.empty()) e.name = e.short_name;
}

s64 data_size(ntfs_inode* ni) {
    // The unnamed stream alone counts; an inode without one reports 0.
    Attr na(ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0));
    return na ? na->data_size : 0;
}

DirEntry entry_of(ntfs_inode* ni, u64 parent) {
    DirEntry e;
    e.directory = is_dir(ni);
    e.size = e.directory ? 0 : static_cast<std::uint64_t>(data_size(ni));
    names_in(ni, parent, e);
    return e;
}

std::uint8_t attributes_of(const ntfs_inode* ni) {
    // The mask lets bits 0, 1, 2 and 5 through, the same set that set_attributes may change.
    // Whether it is a folder comes from the file record, not from these flags.
    std::uint8_t a = static_cast<std::uint8_t>(le32_to_cpu(ni->flags) & 0x27);
    return is_dir(ni) ? static_cast<std::uint8_t>(a | kAttrDirectory) : a;
}

void stamp(ntfs_inode* ni, std::int64_t unix_seconds, bool created) {
    timespec ts{static_cast<time_t>(unix_seconds), 0};
    ntfs_time t = timespec2ntfs(ts);
    // A file that was already there keeps its creation time.
    if (created) ni->creation_time = t;
    ni->last_data_change_time = ni->last_mft_change_time = ni->last_access_time = t;
    NInoSetDirty(ni);
    // Makes closing the inode refresh the copy of the times kept with the file's name in its
    // folder; without it that copy would stay old.
    NInoFileNameSetDirty(ni);
}

// Reads errno, so it has to follow the failed library call directly. A full volume and an I/O
// error get their own codes, and everything else becomes gen_failure.
FileStatus io_failure(const char* what, const DosPath& path) {
    std::uint32_t c = errno == ENOSPC ? code::disk_full : errno == EIO ? code::write_fault : code::gen_failure;
    return fail(c, "'" + shown(path) + "': libntfs-3g cannot " + what + ": " + errno_text());
}

// The parent of `path` opened as a folder, and the entry's own inode when
// it exists (null otherwise).
FileStatus parent_and_entry(ntfs_volume* vol, const DosPath& path, Inode& dir, Inode& entry) {
    // The path needs at least one part, as the last is split off as the entry's name; stat answers
    // for the root before it comes here. A missing entry is no failure: the status is ok with a
    // null entry, and the caller decides what that means.
    std::string s = shown(path);
    if (FileStatus st = walk(vol, path, path.parts.size() - 1, dir, s); !st.ok()) {
        if (st.code == code::file_not_found) st.code = code::path_not_found;
        return st;
    }
    if (!is_dir(dir.get())) return fail(code::path_not_found, "'" + s + "': not a folder");
    entry = child(dir.get(), path.parts.back());
    return {};
}

// The name the directory holds for the entry, as stored.
std::vector<ntfschar> stored_name(ntfs_inode* ni, ntfs_inode* dir) {
    // Lookups ignore case, so a path may spell the name otherwise than the folder does: readme.txt
    // finds ReadMe.txt. The delete is given the stored spelling. The first match that is not a DOS
    // name is taken, and an empty result means there was none.
    ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni, nullptr);
    std::vector<ntfschar> out;
    while (ctx && !ntfs_attr_lookup(AT_FILE_NAME, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx)) {
        auto* fn = reinterpret_cast<FILE_NAME_ATTR*>(reinterpret_cast<u8*>(ctx->attr) + ctx->attr->value_offset);
        if (MREF(fn->parent_directory) != dir->mft_no || fn->file_name_type == FILE_NAME_DOS) continue;
        out = name_of(fn);
        break;
    }
    if (ctx) ntfs_attr_put_search_ctx(ctx);
    return out;
}

// Unlinks the entry's name from its folder; libntfs-3g closes both inodes.
FileStatus unlink(Inode ni, Inode dir, const DosPath& path) {
    // Copied out while both inodes are open, because the delete takes them away.
    std::vector<ntfschar> name = stored_name(ni.get(), dir.get());
    if (name.empty()) return fail(code::gen_failure, "'" + shown(path) + "': no name in its folder");
    // Fetched beforehand because arguments are evaluated in no fixed order, and dir could be
    // released before dir->vol was read.
    ntfs_volume* vol = dir->vol;
    if (ntfs_delete(vol, slash_path(path).c_str(), ni.release(), dir.release(), name.data(),
                    static_cast<u8>(name.size())))
        return io_failure("delete it", path);
    return {};
}

}  // namespace

FileStatus stat(const Partition& p, const DosPath& path, DirEntry& entry) {
    // Declared before the inodes so that it is destroyed after them: they have to be closed before
    // the volume goes.
    Mount m;
    if (FileStatus s = m.open(p, false); !s.ok()) return s;
    entry = {};
    // The root has no name and no parent folder to look in, so it is answered as a folder with
    // nothing else filled in.
    if (path.parts.empty()) {
        entry.directory = true;
        return {};
    }
    Inode dir, ni;
    if (FileStatus s = parent_and_entry(m.vol(), path, dir, ni); !s.ok()) return s;
    if (!ni) return fail(code::file_not_found, "'" + shown(path) + "' does not exist");
    entry = entry_of(ni.get(), dir->mft_no);
    return {};
}

FileStatus read_file(const Partition& p, const DosPath& path, std::vector<std::uint8_t>& data) {
    data.clear();
    Mount m;
    if (FileStatus s = m.open(p, false); !s.ok()) return s;
    Inode ni;
    if (FileStatus s = walk(m.vol(), path, path.parts.size(), ni, shown(path)); !s.ok()) return s;
    Attr na(ntfs_attr_open(ni.get(), AT_DATA, AT_UNNAMED, 0));
    // A folder as a rule has no unnamed data, so an attempt to read one ends here.
    if (!na) return io_failure("open its data", path);
    data.resize(static_cast<std::size_t>(na->data_size));
    // A read that comes up short counts as failed and leaves data empty, so the caller does not
    // get half a file.
    if (ntfs_attr_pread(na.get(), 0, na->data_size, data.data()) != na->data_size) {
        data.clear();
        return fail(code::read_fault, "'" + shown(path) + "': libntfs-3g cannot read it: " + errno_text());
    }
    return {};
}

FileStatus write_file(const Partition& p, const DosPath& path, const std::vector<std::uint8_t>& data,
                      std::int64_t unix_seconds) {
    // Replaces the whole content, creating the file when its folder has no such entry. The inner
    // block closes the inodes before m.close() unmounts the volume they belong to. An error return
    // inside the block skips close(), so the disk keeps the old content.
    Mount m;
    if (FileStatus s = m.open(p, true); !s.ok()) return s;
    {
        Inode dir, ni;
        if (FileStatus s = parent_and_entry(m.vol(), path, dir, ni); !s.ok()) return s;
        bool created = !ni;
        if (created) {
            std::vector<ntfschar> name = uname(path.parts.back());
            ni.reset(ntfs_create(dir.get(), 0, name.data(), static_cast<u8>(name.size()), S_IFREG));
            if (!ni) return io_failure("create it", path);
        }
        Attr na(ntfs_attr_open(ni.get(), AT_DATA, AT_UNNAMED, 0));
        if (!na) return io_failure("open its data", path);
        auto size = static_cast<s64>(data.size());
        // Sizing works both ways: 10 bytes over a file of 5000 cut it to 10, so no old tail stays
        // behind. For empty data this is all there is to do.
        if (ntfs_attr_truncate(na.get(), size)) return io_failure("size it", path);
        if (size && ntfs_attr_pwrite(na.get(), 0, size, data.data()) != size) return io_failure("write it", path);
        // The attribute has to go before its inode, which is closed at the end of the block.
        na.reset();
        stamp(ni.get(), unix_seconds, created);
        // The folder first: closing the file brings its entry there up to date.
        dir.reset();
    }
    return m.close();
}

FileStatus remove_file(const Partition& p, const DosPath& path) {
    Mount m;
    if (FileStatus s = m.open(p, true); !s.ok()) return s;
    {
        Inode dir, ni;
        if (FileStatus s = parent_and_entry(m.vol(), path, dir, ni); !s.ok()) return s;
        if (!ni) return fail(code::file_not_found, "'" + shown(path) + "' does not exist");
        // The moves hand both inodes over, so nothing is left to close when the block ends.
        if (FileStatus s = unlink(std::move(ni), std::move(dir), path); !s.ok()) return s;
    }
    return m.close();
}

FileStatus rename_file(const Partition& p, const DosPath& from, const DosPath& to) {
    // Works in three passes: find the source, clear away a different entry under the target name,
    // then link the new name and drop the old one. Linking first means the file is not without a
    // name in between. The changes collect in pending, so a failure in a later pass leaves both
    // entries on the disk as they were.
    Mount m;
    if (FileStatus s = m.open(p, true); !s.ok()) return s;
    {
        Inode from_dir, ni, to_dir, old;
        if (FileStatus s = parent_and_entry(m.vol(), from, from_dir, ni); !s.ok()) return s;
        if (!ni) return fail(code::file_not_found, "'" + shown(from) + "' does not exist");
        // The number is enough to recognise the entry later. The inodes are closed so that the
        // target's folder, which may be the same one, is not opened a second time beside them.
        u64 moving = ni->mft_no;
        ni.reset();
        from_dir.reset();
        if (FileStatus s = parent_and_entry(m.vol(), to, to_dir, old); !s.ok()) return s;
        // A new spelling of the same name names the same entry, as on NT; the
        // entry keeps the case it was stored with.
        if (old && old->mft_no == moving) return m.close();
        // unlink consumes both inodes, which is one reason why source and target are opened afresh
        // afterwards.
        if (old) {
            if (FileStatus s = unlink(std::move(old), std::move(to_dir), to); !s.ok()) return s;
        }
        to_dir.reset();
        if (FileStatus s = parent_and_entry(m.vol(), from, from_dir, ni); !s.ok()) return s;
        if (FileStatus s = parent_and_entry(m.vol(), to, to_dir, old); !s.ok()) return s;
        old.reset();
        // Within one folder both lookups end at the same inode; from_dir is kept, and the link
        // below goes to it.
        bool same_dir = drop_duplicate(from_dir, to_dir);
        // Taken before ntfs_link, which adds a second name that could be found here instead of the
        // old one.
        std::vector<ntfschar> was = stored_name(ni.get(), from_dir.get());
        if (was.empty()) return fail(code::gen_failure, "'" + shown(from) + "': no name in its folder");
        std::vector<ntfschar> name = uname(to.parts.back());
        if (ntfs_link(ni.get(), same_dir ? from_dir.get() : to_dir.get(), name.data(), static_cast<u8>(name.size())))
            return io_failure("give it the new name", to);
        // Written now: dropping the old name brings every folder of the file up
        // to date from the disk.
        to_dir.reset();
        if (ntfs_delete(m.vol(), slash_path(from).c_str(), ni.release(), from_dir.release(), was.data(),
                        static_cast<u8>(was.size())))
            return io_failure("drop the old name", from);
    }
    return m.close();
}

FileStatus list_directory(const Partition& p, const DosPath& path, std::vector<DirEntry>& entries) {
    entries.clear();
    Mount m;
    if (FileStatus s = m.open(p, false); !s.ok()) return s;
    Inode dir;
    if (FileStatus s = walk(m.vol(), path, path.parts.size(), dir, shown(path)); !s.ok()) return s;
    if (!is_dir(dir.get())) return fail(code::directory, "'" + shown(path) + "' is a file");
    // Holds record numbers while ntfs_readdir runs; the inodes are opened once it is done with the
    // folder.
    struct Found {
        std::vector<u64> refs;
    } found;
    auto fill = [](void* ctx, const ntfschar*, const int, const int type, const s64, const MFT_REF ref,
                   const unsigned) -> int {
        // The system's own files are not listed, nor a DOS name beside its long one.
        if (type != FILE_NAME_DOS && MREF(ref) >= FILE_first_user)
            static_cast<Found*>(ctx)->refs.push_back(MREF(ref));
        return 0;
    };
    s64 pos = 0;
    if (ntfs_readdir(dir.get(), &pos, &found, fill)) return io_failure("list it", path);
    // A file with two names in this folder turns up twice under one record number: 40, 57, 40
    // becomes 40, 57. The listing therefore follows record numbers, not names.
    std::sort(found.refs.begin(), found.refs.end());
    found.refs.erase(std::unique(found.refs.begin(), found.refs.end()), found.refs.end());
    for (u64 ref : found.refs) {
        Inode ni(ntfs_inode_open(m.vol(), ref));
        if (ni && ref != dir->mft_no) entries.push_back(entry_of(ni.get(), dir->mft_no));
    }
    return {};
}

FileStatus make_directory(const Partition& p, const DosPath& path) {
    Mount m;
    if (FileStatus s = m.open(p, true); !s.ok()) return s;
    {
        Inode dir, ni;
        if (FileStatus s = parent_and_entry(m.vol(), path, dir, ni); !s.ok()) return s;
        // A file of that name stands in the way just as a folder does.
        if (ni) return fail(code::already_exists, "'" + shown(path) + "' exists");
        std::vector<ntfschar> name = uname(path.parts.back());
        ni.reset(ntfs_create(dir.get(), 0, name.data(), static_cast<u8>(name.size()), S_IFDIR));
        if (!ni) return io_failure("create it", path);
        // As in write_file, the parent folder closes before the new entry.
        dir.reset();
    }
    return m.close();
}

FileStatus get_attributes(const Partition& p, const DosPath& path, std::uint8_t& attributes) {
    attributes = 0;
    Mount m;
    if (FileStatus s = m.open(p, false); !s.ok()) return s;
    Inode ni;
    if (FileStatus s = walk(m.vol(), path, path.parts.size(), ni, shown(path)); !s.ok()) return s;
    // The root answers with the folder bit alone, whatever flags its own record carries.
    attributes = path.parts.empty() ? kAttrDirectory : attributes_of(ni.get());
    return {};
}

FileStatus set_attributes(const Partition& p, const DosPath& path, std::uint8_t attributes) {
    Mount m;
    if (FileStatus s = m.open(p, true); !s.ok()) return s;
    {
        Inode ni;
        if (FileStatus s = walk(m.vol(), path, path.parts.size(), ni, shown(path)); !s.ok()) return s;
        // Bits outside the mask keep their stored value, and such bits in the request are ignored:
        // stored 0x820 with a request of 0x11 gives 0x800 | 0x01 = 0x801.
        u32 flags = (le32_to_cpu(ni->flags) & ~0x27u) | (attributes & 0x27u);
        ni->flags = static_cast<FILE_ATTR_FLAGS>(cpu_to_le32(flags));
        // Both marks are needed, as the flags are kept in the inode and again with the name in its
        // folder.
        NInoSetDirty(ni.get());
        NInoFileNameSetDirty(ni.get());
    }
    return m.close();
}

std::filesystem::path format_program() {
    // The environment comes first, then a program beside the running executable, then the path
    // fixed at build time, or a bare name where there is none. An empty variable counts as unset.
    if (const char* env = std::getenv("NTSIM_FORMAT_NTFS"); env && *env) return env;
    std::error_code ec;
    std::filesystem::path beside = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "format_ntfs";
    // When the link cannot be read, beside is just a relative name; testing ec keeps a program in
    // the current folder from being taken for it.
    if (!ec && ::access(beside.c_str(), X_OK) == 0) return beside;
#ifdef MACHINE_FORMAT_NTFS_BUILT
    return MACHINE_FORMAT_NTFS_BUILT;
#else
    return "format_ntfs";
#endif
}

FileStatus usage(const Partition& p, Usage& out) {
    Mount m;
    if (FileStatus s = m.open(p, false); !s.ok()) return s;
    ntfs_volume* vol = m.vol();
    // Comes first because it fills in the free_clusters read below. On failure out is untouched.
    if (ntfs_volume_get_free_space(vol)) return fail(code::read_fault, "libntfs-3g cannot count free space");
    out.cluster_bytes = vol->cluster_size;
    out.clusters = static_cast<std::uint64_t>(vol->nr_clusters);
    out.free_clusters = static_cast<std::uint64_t>(vol->free_clusters);
    // The name may be null, which must not reach std::string.
    out.label = vol->vol_name ? vol->vol_name : "";
    out.major = vol->major_ver;
    out.minor = vol->minor_ver;
    return {};
}

}  // namespace machine::ntfs
