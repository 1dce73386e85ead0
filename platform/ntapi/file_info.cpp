// Position, size, attributes and disposition of open files (and the
// position and size of devices).
#include "machine/volume_files.h"
#include "objects.h"
#include "threads.h"

#include <cstring>
#include <new>

namespace nt {
namespace {

// The attribute bits that pass in both directions. FILE_ATTRIBUTE_NORMAL is not among them, so
// setting it alone clears all four, and a query turns the resulting 0 back into NORMAL.
constexpr ULONG kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// Copies a finished answer out and fills the status block. If the buffer is too short, neither is
// touched. io must not be null, which on_object has made sure of.
template <class T>
NTSTATUS put(void* info, ULONG length, const T& v, IO_STATUS_BLOCK* io) {
    if (length < sizeof(T)) return STATUS_INFO_LENGTH_MISMATCH;
    std::memcpy(info, &v, sizeof v);
    io->Status = STATUS_SUCCESS;
    io->Information = sizeof v;
    return STATUS_SUCCESS;
}

// Copies the caller's structure into a local one, so info needs no particular alignment. A longer
// buffer is accepted and its tail ignored.
template <class T>
NTSTATUS take(const void* info, ULONG length, T& v) {
    if (length < sizeof(T)) return STATUS_INFO_LENGTH_MISMATCH;
    std::memcpy(&v, info, sizeof v);
    return STATUS_SUCCESS;
}

// For a file this is the length of the shared data in memory, including changes not yet written
// back. For a device it is the size fixed at open.
std::uint64_t size_of(const sim::Object& o) {
    return o.kind == sim::Object::Kind::file ? o.file->data.size() : o.sectors * machine::kSectorSize;
}

// Position and size need no particular access right and work for devices too; the attributes need
// a file and FILE_READ_ATTRIBUTES.
NTSTATUS query(sim::Object& o, IO_STATUS_BLOCK* io, void* info, ULONG length, FILE_INFORMATION_CLASS c) {
    bool file = o.kind == sim::Object::Kind::file;
    switch (c) {
        case FilePositionInformation: {
            FILE_POSITION_INFORMATION p{};
            p.CurrentByteOffset.QuadPart = static_cast<LONGLONG>(o.position);
            return put(info, length, p, io);
        }
        case FileStandardInformation: {
            FILE_STANDARD_INFORMATION st{};
            std::uint64_t size = size_of(o);
            st.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
            // Rounded up to whole sectors: 513 bytes give 1024, 512 stay 512 and 0 stays 0.
            st.AllocationSize.QuadPart = static_cast<LONGLONG>((size + machine::kSectorSize - 1) /
                                                               machine::kSectorSize * machine::kSectorSize);
            st.NumberOfLinks = 1;
            st.DeletePending = file && o.file->delete_on_close;
            return put(info, length, st, io);
        }
        case FileBasicInformation: {
            if (!file) return STATUS_INVALID_PARAMETER;
            if (!(o.access & FILE_READ_ATTRIBUTES)) return STATUS_ACCESS_DENIED;
            // The file layer keeps no times; only the attributes are told.
            FILE_BASIC_INFORMATION b{};
            b.FileAttributes = o.file->attributes & kKeptAttributes;
            if (b.FileAttributes == 0) b.FileAttributes = FILE_ATTRIBUTE_NORMAL;
            return put(info, length, b, io);
        }
        default: return STATUS_INVALID_INFO_CLASS;
    }
}

// Each case checks length, object kind, access and value in turn before it changes anything. The
// status block is filled only at the end, so a refused request leaves it alone.
NTSTATUS set(sim::Object& o, IO_STATUS_BLOCK* io, const void* info, ULONG length, FILE_INFORMATION_CLASS c) {
    bool file = o.kind == sim::Object::Kind::file;
    NTSTATUS st = STATUS_SUCCESS;
    switch (c) {
        case FilePositionInformation: {
            FILE_POSITION_INFORMATION p{};
            if ((st = take(info, length, p))) return st;
            if (p.CurrentByteOffset.QuadPart < 0) return STATUS_INVALID_PARAMETER;
            // There is no upper bound: a file position may lie past the end, where a read reports
            // end of file and a write fills the gap.
            o.position = static_cast<std::uint64_t>(p.CurrentByteOffset.QuadPart);
            break;
        }
        case FileEndOfFileInformation: {
            FILE_END_OF_FILE_INFORMATION e{};
            if ((st = take(info, length, e))) return st;
            if (!file) return STATUS_INVALID_PARAMETER;
            if (!sim::wants_write(o.access)) return STATUS_ACCESS_DENIED;
            // The size must fit in 32 bits, so 0xFFFFFFFF is the largest one accepted.
            if (e.EndOfFile.QuadPart < 0 || e.EndOfFile.QuadPart > 0xFFFFFFFFll) return STATUS_DISK_FULL;
            try {
                // Growing adds zero bytes and shrinking drops the tail, for every handle on the
                // file, since they share the data. The handles' positions don't move.
                o.file->data.resize(static_cast<std::size_t>(e.EndOfFile.QuadPart));
            } catch (const std::bad_alloc&) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            // Nothing is written yet; the flag makes close_file write the data back.
            o.file->dirty = true;
            break;
        }
        case FileBasicInformation: {
            FILE_BASIC_INFORMATION b{};
            if ((st = take(info, length, b))) return st;
            if (!file) return STATUS_INVALID_PARAMETER;
            if (!(o.access & FILE_WRITE_ATTRIBUTES)) return STATUS_ACCESS_DENIED;
            // 0 leaves the attributes as they are; times are not kept.
            if (b.FileAttributes != 0) {
                // The mask leaves only bits below 0x100, so the cast to 8 bits loses nothing.
                o.file->attributes = static_cast<std::uint8_t>(b.FileAttributes & kKeptAttributes);
                o.file->attributes_dirty = true;
            }
            break;
        }
        case FileDispositionInformation: {
            FILE_DISPOSITION_INFORMATION d{};
            if ((st = take(info, length, d))) return st;
            if (!file) return STATUS_INVALID_PARAMETER;
            if (!(o.access & DELETE)) return STATUS_ACCESS_DENIED;
            // Only asking for deletion is refused on a read-only file; withdrawing it is allowed.
            if (d.DeleteFile && (o.file->attributes & FILE_ATTRIBUTE_READONLY)) return STATUS_CANNOT_DELETE;
            // The flag belongs to the shared data, so it takes effect when the last handle closes,
            // and another handle with DELETE access can clear it before then.
            o.file->delete_on_close = d.DeleteFile != 0;
            break;
        }
        default: return STATUS_INVALID_INFO_CLASS;
    }
    io->Status = STATUS_SUCCESS;
    io->Information = 0;
    return STATUS_SUCCESS;
}

// Holds the state's mutex while f runs, so the object can't be closed meanwhile by another call
// that takes it. The cancellation point comes before the lock, so a thread stopped there doesn't
// hold it. Object kinds other than files and devices are refused.
template <class F>
NTSTATUS on_object(HANDLE h, IO_STATUS_BLOCK* io, F f) {
    sim::cancellation_point();
    if (!io) return STATUS_INVALID_PARAMETER;
    sim::State& s = sim::state();
    std::lock_guard lock(s.mutex);
    sim::Object* o = s.handles.get(h);
    if (!o) return STATUS_INVALID_HANDLE;
    if (o->kind != sim::Object::Kind::file && o->kind != sim::Object::Kind::device) return STATUS_INVALID_PARAMETER;
    return f(*o);
}

}  // namespace

NTSTATUS NtQueryInformationFile(HANDLE file, IO_STATUS_BLOCK* io, PVOID info, ULONG length,
                                FILE_INFORMATION_CLASS c) {
    // A null buffer of length 0 passes here and then fails the length check in put.
    if (!info && length > 0) return STATUS_INVALID_PARAMETER;
    return on_object(file, io, [&](sim::Object& o) { return query(o, io, info, length, c); });
}

NTSTATUS NtSetInformationFile(HANDLE file, IO_STATUS_BLOCK* io, const void* info, ULONG length,
                              FILE_INFORMATION_CLASS c) {
    // As in the query, a null buffer is allowed only with length 0, which take then refuses.
    if (!info && length > 0) return STATUS_INVALID_PARAMETER;
    return on_object(file, io, [&](sim::Object& o) { return set(o, io, info, length, c); });
}

}  // namespace nt
