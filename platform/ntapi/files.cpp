// Files on the lettered volumes, through the machine's file layer. A file's
// data are read whole when a handle first opens it and shared by every handle
// on it; a handle that changed them writes them back when it closes.
#include "floppy.h"
#include "machine/dos_path.h"
#include "machine/error.h"
#include "machine/volume_files.h"
#include "objects.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

namespace nt::sim {
namespace {

// A FAT directory entry holds a 32-bit size.
constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFull;
constexpr std::uint8_t kKeptAttributes =
    machine::kAttrReadOnly | machine::kAttrHidden | machine::kAttrSystem | machine::kAttrArchive;

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// plain char can hold for bytes above 127.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The handle table is the only register of open files: the data are found through some handle that
// has the same key. The result is null when no handle in the table is on the file.
std::shared_ptr<FileData> open_data(State& s, const std::string& key) {
    std::shared_ptr<FileData> found;
    s.handles.for_each([&](const Object& o) {
        if (o.kind == Object::Kind::file && o.file && o.file->key == key) found = o.file;
    });
    return found;
}

// Turns the file layer's error code into a status; meant for failures only.
NTSTATUS fail(const machine::FileStatus& st) { return status_of(st.code); }

// The letter of the volume on partition M of disk N; 0 when it has none.
char letter_of(const machine::Machine& m, int disk, int partition) {
    for (const machine::LetteredVolume& v : m.volumes())
        if (v.disk == disk && v.nt_number == partition) return v.letter;
    return 0;
}

// Writes the data and puts back the attributes the file layer's copy resets.
NTSTATUS write_back(machine::Machine& m, FileData& f) {
    // Diskette files have their own way back and skip the steps below.
    if (f.floppy) return floppy_write_back(m, f);
    machine::VolumeFiles& files = m.files();
    // Data go first because writing them resets the attributes, which the second step then
    // restores. Each flag is cleared only after its step succeeds, so a failure leaves the work
    // marked as still to do.
    if (f.dirty) {
        if (machine::FileStatus st = files.write_file(f.path, f.data); !st.ok()) return fail(st);
        f.dirty = false;
        f.attributes |= machine::kAttrArchive;
        // A file with only the archive bit needs no second step. A hidden one, 0x02 with 0x20
        // added, does.
        if (f.attributes != machine::kAttrArchive) f.attributes_dirty = true;
    }
    if (f.attributes_dirty) {
        if (machine::FileStatus st = files.set_attributes(f.path, f.attributes); !st.ok()) return fail(st);
        f.attributes_dirty = false;
    }
    return STATUS_SUCCESS;
}

// Drops bits the volume can't keep and adds the archive bit, as a new or replaced file counts as
// changed.
std::uint8_t requested_attributes(ULONG a) {
    return static_cast<std::uint8_t>((a & kKeptAttributes) | machine::kAttrArchive);
}

}  // namespace

// True while some device handle on this partition, or on the whole disk, has write access without
// sharing it. File opens, writes and write-backs ask this, so a lock taken later also stops files
// that are already open.
bool writes_held_off(const State& s, int disk, int partition) {
    bool held = false;
    s.handles.for_each([&](const Object& o) {
        if (o.kind == Object::Kind::device && o.disk == disk && (o.partition == partition || o.partition == 0) &&
            wants_write(o.access) && !(o.share & FILE_SHARE_WRITE))
            held = true;
    });
    return held;
}

// Settles every refusal it can from the handle table and the volume before it creates or truncates
// anything. The new handle goes to the caller in out and is not yet in the table.
NTSTATUS open_file(State& s, machine::Machine& m, const Destination& d, const OpenRequest& r, Object& out,
                   ULONG_PTR& information) {
    if (d.kind == Destination::Kind::floppy) return open_floppy_file(s, m, d, r, out, information);
    out = {};
    information = 0;
    if (d.partition == 0) return STATUS_OBJECT_PATH_NOT_FOUND;
    const machine::Disk* disk = m.disk(d.disk);
    if (!disk) return STATUS_OBJECT_PATH_NOT_FOUND;
    if (!disk->present()) return STATUS_NO_MEDIA_IN_DEVICE;
    char letter = letter_of(m, d.disk, d.partition);
    // Only lettered volumes of a file system the system mounts have files here.
    if (!letter) return STATUS_UNRECOGNIZED_VOLUME;
    // The file layer works with drive letters, so the device path becomes one: letter C and rest
    // \NEW.TXT give C:\NEW.TXT.
    std::string path = std::string(1, letter) + ":" + d.rest;
    machine::DosPath parsed;
    if (std::uint32_t c = machine::parse_dos_path(path, parsed)) return status_of(c);
    if (parsed.parts.empty()) return (r.options & FILE_NON_DIRECTORY_FILE) ? STATUS_FILE_IS_A_DIRECTORY : STATUS_NOT_SUPPORTED;
    // The key is upper case and built from the parsed parts, so new.txt and NEW.TXT lead to the
    // same shared data. f->path keeps the spelling of the first open.
    std::string key = std::string(1, parsed.letter) + ":";
    for (const std::string& p : parsed.parts) key += "\\" + upper(p);
    if (r.disposition > FILE_OVERWRITE_IF) return STATUS_INVALID_PARAMETER;

    bool clash = false;
    s.handles.for_each([&](const Object& o) {
        if (o.kind == Object::Kind::file && o.file && o.file->key == key) clash = clash || share_conflict(o, r.access, r.share);
    });
    if (clash) return STATUS_SHARING_VIOLATION;

    machine::VolumeFiles& files = m.files();
    // If the file is already open, its attributes come from memory, as changes to them may not
    // have reached the volume yet.
    std::shared_ptr<FileData> f = open_data(s, key);
    bool exists = f != nullptr;
    std::uint8_t attributes = f ? f->attributes : 0;
    if (!exists) {
        machine::DirEntry e;
        machine::FileStatus st = files.stat(path, e);
        if (st.ok() && e.directory)
            return (r.options & FILE_NON_DIRECTORY_FILE) ? STATUS_FILE_IS_A_DIRECTORY : STATUS_NOT_SUPPORTED;
        // Only a missing file may still be created; other failures end the open here.
        if (!st.ok() && st.code != machine::code::file_not_found) return fail(st);
        exists = st.ok();
        if (exists) {
            if (machine::FileStatus as = files.get_attributes(path, attributes); !as.ok()) return fail(as);
        }
    }
    if (exists && r.disposition == FILE_CREATE) return STATUS_OBJECT_NAME_COLLISION;
    if (!exists && (r.disposition == FILE_OPEN || r.disposition == FILE_OVERWRITE)) return STATUS_OBJECT_NAME_NOT_FOUND;
    bool replace = exists && (r.disposition == FILE_SUPERSEDE || r.disposition == FILE_OVERWRITE ||
                              r.disposition == FILE_OVERWRITE_IF);
    bool create = !exists;
    // Creating, replacing or asking for DELETE counts as writing even when the handle itself asks
    // only to read, so the checks below apply to those too.
    bool writing = wants_write(r.access) || (r.access & DELETE) || replace || create;
    if (exists && (attributes & machine::kAttrReadOnly) && writing) return STATUS_ACCESS_DENIED;
    // NT refuses to replace a hidden or system file unless the caller asks
    // for those attributes again.
    if (replace) {
        // For a hidden file keep is 0x02; a request with attributes 0 gives 0, which differs, and
        // is refused.
        ULONG keep = attributes & (machine::kAttrHidden | machine::kAttrSystem);
        if ((keep & r.attributes) != keep) return STATUS_ACCESS_DENIED;
    }
    if (writing && writes_held_off(s, d.disk, d.partition)) return STATUS_ACCESS_DENIED;
    if (writing) {
        // Asks whether the disk and the volume allow writing; the probe is dropped unwritten.
        std::unique_ptr<machine::StagedFile> probe;
        if (machine::FileStatus st = files.open_for_write(path, probe); !st.ok()) return fail(st);
    }
    // Fresh data belong to no handle yet, so a failure further down simply drops them.
    if (!f) {
        f = std::make_shared<FileData>();
        f->path = path;
        f->key = key;
        f->attributes = attributes;
        // The old content is read only if it will be kept; a file about to be replaced starts
        // empty.
        if (exists && !replace) {
            if (machine::FileStatus st = files.read_file(path, f->data); !st.ok()) return fail(st);
        }
    }
    if (create || replace) {
        // NT creates and truncates at once, not when the handle closes.
        if (machine::FileStatus st = files.write_file(path, {}); !st.ok()) return fail(st);
        // Handles already on the file see it emptied too, since they share f. With dirty cleared,
        // write_back below has at most the attributes left to write.
        f->data.clear();
        f->dirty = false;
        f->attributes = requested_attributes(r.attributes);
        f->attributes_dirty = f->attributes != machine::kAttrArchive;
        if (NTSTATUS st = write_back(m, *f)) return st;
    }
    if (r.options & FILE_DELETE_ON_CLOSE) {
        if (!(r.access & DELETE)) return STATUS_ACCESS_DENIED;
        f->delete_on_close = true;
    }
    // Tells the caller which action was taken, since dispositions such as FILE_OVERWRITE_IF can
    // either create or replace.
    information = create ? FILE_CREATED
                  : replace ? (r.disposition == FILE_SUPERSEDE ? FILE_SUPERSEDED : FILE_OVERWRITTEN)
                            : FILE_OPENED;
    out.kind = Object::Kind::file;
    out.access = r.access;
    out.share = r.share;
    out.synchronous = (r.options & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) != 0;
    out.disk = d.disk;
    out.partition = d.partition;
    out.file = f;
    return STATUS_SUCCESS;
}

// Works only on the shared data in memory, so other handles see a write at once and the volume
// gets it at a close.
NTSTATUS file_transfer(State& s, Object& o, bool write, void* buffer, ULONG length, const LARGE_INTEGER* offset,
                       ULONG_PTR& done) {
    done = 0;
    FileData& f = *o.file;
    if (length > 0 && !buffer) return STATUS_INVALID_PARAMETER;
    std::uint64_t size = f.data.size();
    if (!write) {
        if (!wants_read(o.access)) return STATUS_ACCESS_DENIED;
        std::uint64_t at = 0;
        if (NTSTATUS st = transfer_offset(o, offset, at)) return st;
        // A read that starts at or past the end fails, even with length 0.
        if (at >= size) return STATUS_END_OF_FILE;
        // A read that starts inside the file is cut at its end: 20 bytes asked at 90 of a 100-byte
        // file give 10 and succeed.
        std::uint64_t n = std::min<std::uint64_t>(length, size - at);
        std::memcpy(buffer, f.data.data() + at, static_cast<std::size_t>(n));
        o.position = at + n;
        done = static_cast<ULONG_PTR>(n);
        return STATUS_SUCCESS;
    }
    if (!wants_write(o.access)) return STATUS_ACCESS_DENIED;
    std::uint64_t at = 0;
    // A handle without FILE_WRITE_DATA can only append, whatever offset it passes. The offset -1
    // also means the end and is caught here because transfer_offset refuses negative values.
    bool to_end = !(o.access & FILE_WRITE_DATA) || (offset && offset->QuadPart == -1);
    if (to_end) {
        at = size;
    } else if (NTSTATUS st = transfer_offset(o, offset, at)) {
        return st;
    }
    // Asked at each write and not just at open, since the volume may have been locked in between.
    if (writes_held_off(s, o.disk, o.partition)) return STATUS_ACCESS_DENIED;
    std::uint64_t end = at + length;
    if (end > kMaxFileSize) return STATUS_DISK_FULL;
    try {
        // A write past the end fills the gap with zeros.
        if (end > size) f.data.resize(static_cast<std::size_t>(end));
    } catch (const std::bad_alloc&) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (length > 0) {
        std::memcpy(f.data.data() + at, buffer, length);
        f.dirty = true;
    }
    o.position = end;
    done = length;
    return STATUS_SUCCESS;
}

// The handle must already be out of the table, or open_data would find it and the file would never
// seem to be on its last handle.
NTSTATUS close_file(State& s, machine::Machine& m, Object& o) {
    FileData& f = *o.file;
    bool last = !open_data(s, f.key);
    if (last && f.delete_on_close) {
        // Pending data are not written first, as the file is going away. One that is already gone
        // counts as deleted.
        machine::FileStatus st = m.files().remove_file(f.path);
        return st.ok() || st.code == machine::code::file_not_found ? STATUS_SUCCESS : fail(st);
    }
    // The flags are shared, so the first handle to close writes back changes made through any of
    // them, and later ones find nothing to do unless more were made.
    if (!f.dirty && !f.attributes_dirty) return STATUS_SUCCESS;
    if (writes_held_off(s, o.disk, o.partition)) return STATUS_ACCESS_DENIED;
    return write_back(m, f);
}

}  // namespace nt::sim
