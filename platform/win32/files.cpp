/*
 * Carries out Win32 file calls on lettered volumes against an in-memory copy of each open file. An
 * open turns the path into a key, checks sharing against the handles in the table, then joins the
 * copy another handle already holds or reads the whole file in. Reads and writes move bytes
 * between the caller and that copy at the handle's own position, and a close writes changes back
 * to the volume. Creation, truncation, deletion and attribute changes go to the volume at once.
 * The handle table and the copies are guarded by the state lock.
 */
#include "files.h"

#include "machine/dos_path.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>

namespace win32 {
namespace {

// Only these two rights take part in the sharing check; an open that asks for neither conflicts
// with nobody.
constexpr DWORD kData = GENERIC_READ | GENERIC_WRITE;
// A FAT directory entry holds a 32-bit size.
constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFull;
// These bits have the same values in Win32 and in a FAT directory entry and fit in one byte, so
// they pass between the two without translation.
constexpr DWORD kSettableAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

HANDLE fail_handle(DWORD code) {
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// "C:\WINNT\..\boot.ini" and "c:/BOOT.INI" name the same file.
DWORD file_key(const std::string& path, std::string& key) {
    machine::DosPath p;
    if (std::uint32_t r = machine::parse_dos_path(path, p)) return r;
    key = std::string(1, p.letter) + ":";
    for (const std::string& part : p.parts) key += "\\" + upper(part);
    // A bare root such as "C:\" has no components and cannot be opened or deleted as a file.
    return p.parts.empty() ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

// NT's sharing rule between an open handle and a new open of the same file.
bool conflicts(const Object& a, DWORD access, DWORD share) {
    if (!(a.access & kData) || !(access & kData)) return false;
    // The check runs both ways: the new access must be allowed by the old handle's share mode, and
    // the old access by the new one's. A reader with share 0 thus blocks a second reader, even one
    // that shares everything.
    return ((access & GENERIC_READ) && !(a.share & FILE_SHARE_READ)) ||
           ((access & GENERIC_WRITE) && !(a.share & FILE_SHARE_WRITE)) ||
           ((a.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) ||
           ((a.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE));
}

// The data of a file some handle has open, or null.
std::shared_ptr<VolumeFile> open_file(State& s, const std::string& key) {
    std::shared_ptr<VolumeFile> found;
    // Whichever match is kept does not matter: an open joins the copy found here, so handles with
    // the same key hold the same one.
    s.handles.for_each([&](const Object& o) {
        if (o.kind == Object::Kind::file && o.file && o.file->key == key) found = o.file;
    });
    return found;
}

// Tells a handle that is not in the table from one of another kind by the last error. The caller
// holds the state lock while it uses the result.
Object* file_object(State& s, HANDLE h) {
    Object* o = s.handles.get(h);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (o->kind != Object::Kind::file || !o->file) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return nullptr;
    }
    return o;
}

}  // namespace

HANDLE open_volume_file(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
    std::string key;
    if (DWORD r = file_key(path, key)) return fail_handle(r);
    // The dispositions run from CREATE_NEW (1) to TRUNCATE_EXISTING (5) without gaps, so a range
    // check is enough; 0 is refused.
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return fail_handle(ERROR_INVALID_PARAMETER);
    if (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE)) return fail_handle(ERROR_INVALID_PARAMETER);

    State& s = state();
    std::lock_guard lock(s.mutex);
    machine::Machine* m = machine_of(s);
    if (!m) return INVALID_HANDLE_VALUE;
    machine::VolumeFiles& files = m->files();

    bool clash = false;
    s.handles.for_each([&](const Object& o) {
        if (o.kind == Object::Kind::file && o.file && o.file->key == key) clash = clash || conflicts(o, access, share);
    });
    if (clash) return fail_handle(ERROR_SHARING_VIOLATION);

    // A file that a handle has open is known to exist, so the volume is asked only when none is
    // found.
    std::shared_ptr<VolumeFile> f = open_file(s, key);
    bool exists = f != nullptr;
    if (!exists) {
        machine::DirEntry e;
        machine::FileStatus st = files.stat(path, e);
        if (st.ok() && e.directory) return fail_handle(ERROR_ACCESS_DENIED);
        // Only a missing file may go on, since the disposition may create it. Other errors, such
        // as a missing folder, end the open with their own code.
        if (!st.ok() && st.code != ERROR_FILE_NOT_FOUND) return fail_handle(st.code);
        exists = st.ok();
    }
    bool create = !exists && (disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    if (!exists && !create) return fail_handle(ERROR_FILE_NOT_FOUND);
    if (exists && disposition == CREATE_NEW) return fail_handle(ERROR_FILE_EXISTS);
    bool truncate = exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);

    std::unique_ptr<machine::StagedFile> probe;
    if ((access & GENERIC_WRITE) || create || truncate) {
        // Asks whether the disk, the volume lock and the file's read-only
        // attribute allow writing; unless it makes the empty file below,
        // the probe is dropped unwritten.
        machine::FileStatus st = files.open_for_write(path, probe);
        if (!st.ok()) return fail_handle(st.code);
    }
    if (!f) {
        f = std::make_shared<VolumeFile>();
        f->path = path;
        f->key = key;
        // A file being created or truncated starts from empty data, so its old content is not
        // read.
        if (exists && !truncate) {
            machine::FileStatus st = files.read_file(path, f->data);
            if (!st.ok()) return fail_handle(st.code);
        }
    }
    if (create || truncate) {
        // NT creates and truncates at once, not when the handle closes. Not
        // synced here: the content a writer puts in comes with the close,
        // whose flush makes both durable, and nothing of a start relies on
        // an empty file standing before its content does.
        machine::FileStatus st = probe->close_unsynced();
        if (!st.ok()) return fail_handle(st.code);
        // The copy may be shared, so the other handles see the file empty at once too. Changes not
        // yet written back go with the old content, which is why dirty is reset; unsynced leaves
        // the flush to a close.
        f->data.clear();
        f->dirty = false;
        f->unsynced = true;
    }

    Object obj;
    obj.kind = Object::Kind::file;
    obj.access = access;
    obj.share = share;
    obj.file = f;
    HANDLE h = s.handles.add(obj);
    if (h == INVALID_HANDLE_VALUE) return fail_handle(ERROR_TOO_MANY_OPEN_FILES);
    // A successful open still reports through the last error whether the file was there before.
    // The flag exists keeps its value from before the creation, so a new file gives ERROR_SUCCESS.
    SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                      : ERROR_SUCCESS);
    return h;
}

BOOL transfer_volume_file(Object& o, bool write, void* buffer, DWORD bytes, LPDWORD done) {
    // Cleared before any check, so a refused call reports zero bytes.
    if (done) *done = 0;
    VolumeFile& f = *o.file;
    if (!(o.access & (write ? GENERIC_WRITE : GENERIC_READ))) return fail(ERROR_ACCESS_DENIED);
    if (bytes > 0 && !buffer) return fail(ERROR_INVALID_PARAMETER);
    std::uint64_t size = f.data.size();
    if (write) {
        // The sum is taken in 64 bits so that it can be compared with the limit: position
        // 0xFFFFFFFF plus 1 byte gives 0x100000000 and is refused before the data change.
        std::uint64_t end = o.position + bytes;
        if (end > kMaxFileSize) return fail(ERROR_DISK_FULL);
        try {
            // A write past the end fills the gap with zeros, as NT does.
            if (end > size) f.data.resize(static_cast<std::size_t>(end));
        } catch (const std::bad_alloc&) {
            return fail(ERROR_NOT_ENOUGH_MEMORY);
        }
        if (bytes > 0) {
            std::memcpy(f.data.data() + o.position, buffer, bytes);
            f.dirty = true;
        }
        o.position = end;
        if (done) *done = bytes;
    } else {
        DWORD n = 0;
        // At or past the end a read succeeds with 0 bytes. Near it the count is cut: 7 bytes asked
        // at position 7 of a 10-byte file give 3.
        if (o.position < size) n = static_cast<DWORD>(std::min<std::uint64_t>(bytes, size - o.position));
        if (n > 0) std::memcpy(buffer, f.data.data() + o.position, n);
        o.position += n;
        if (done) *done = n;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

std::uint64_t volume_file_size(const Object& o) { return o.file ? o.file->data.size() : 0; }

// Changed data are written whole; a file only created or truncated needs just the sync. The flags
// belong to the shared copy, so the first handle to close settles the work for all, and they stay
// set when the volume reports an error.
BOOL close_volume_file(machine::Machine& m, Object& o) {
    if (!o.file || (!o.file->dirty && !o.file->unsynced)) return TRUE;
    machine::FileStatus st = o.file->dirty ? m.files().write_file(o.file->path, o.file->data) : m.files().sync(o.file->path);
    if (!st.ok()) return fail(st.code);
    o.file->dirty = o.file->unsynced = false;
    return TRUE;
}

}  // namespace win32

DWORD GetFileSize(HANDLE h, LPDWORD high) {
    win32::State& s = win32::state();
    std::lock_guard lock(s.mutex);
    win32::Object* o = win32::file_object(s, h);
    if (!o) return INVALID_FILE_SIZE;
    // The size comes from the copy in memory, so writes not yet on the volume count.
    std::uint64_t size = win32::volume_file_size(*o);
    if (high) *high = static_cast<DWORD>(size >> 32);
    // INVALID_FILE_SIZE can be a true low half; the last error tells.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

// Cuts or extends the shared data to this handle's position, filling new bytes with zeros. At
// position 4 a 10-byte file keeps its first 4 bytes. The volume sees the change at a close.
BOOL SetEndOfFile(HANDLE h) {
    win32::State& s = win32::state();
    std::lock_guard lock(s.mutex);
    win32::Object* o = win32::file_object(s, h);
    if (!o) return FALSE;
    if (!(o->access & GENERIC_WRITE)) return win32::fail(ERROR_ACCESS_DENIED);
    if (o->position > win32::kMaxFileSize) return win32::fail(ERROR_DISK_FULL);
    try {
        o->file->data.resize(static_cast<std::size_t>(o->position));
    } catch (const std::bad_alloc&) {
        return win32::fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    o->file->dirty = true;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL DeleteFileA(LPCSTR name) {
    if (!name) return win32::fail(ERROR_INVALID_PARAMETER);
    std::string key;
    if (DWORD r = win32::file_key(name, key)) return win32::fail(r);
    win32::State& s = win32::state();
    std::lock_guard lock(s.mutex);
    machine::Machine* m = win32::machine_of(s);
    if (!m) return FALSE;
    // An open handle blocks the deletion whatever its share mode, as its close could write the
    // data back under the deleted name.
    if (win32::open_file(s, key)) return win32::fail(ERROR_SHARING_VIOLATION);
    machine::FileStatus st = m->files().remove_file(name);
    if (!st.ok()) return win32::fail(st.code);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR name) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    win32::State& s = win32::state();
    std::lock_guard lock(s.mutex);
    machine::Machine* m = win32::machine_of(s);
    if (!m) return INVALID_FILE_ATTRIBUTES;
    std::uint8_t a = 0;
    // The name goes straight to the file layer without file_key, so folders can be queried as
    // well.
    machine::FileStatus st = m->files().get_attributes(name, a);
    if (!st.ok()) {
        SetLastError(st.code);
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = a & (win32::kSettableAttributes | FILE_ATTRIBUTE_DIRECTORY);
    SetLastError(ERROR_SUCCESS);
    // NT reports a file without any attribute as "normal".
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

BOOL SetFileAttributesA(LPCSTR name, DWORD attributes) {
    if (!name) return win32::fail(ERROR_INVALID_PARAMETER);
    win32::State& s = win32::state();
    std::lock_guard lock(s.mutex);
    machine::Machine* m = win32::machine_of(s);
    if (!m) return FALSE;
    // FILE_ATTRIBUTE_NORMAL lies outside the mask, so passing it alone stores 0 and clears the
    // four settable attributes.
    machine::FileStatus st =
        m->files().set_attributes(name, static_cast<std::uint8_t>(attributes & win32::kSettableAttributes));
    if (!st.ok()) return win32::fail(st.code);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
