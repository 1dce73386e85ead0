/*
 * Moves data and the file position for open handles. Reads and writes share one path, which holds
 * the state lock throughout, hands files on to the volume code and takes disks in whole sectors.
 * Seeking only sets the position; whether it is aligned and within the disk is settled by the next
 * transfer.
 */
#include "files.h"
#include "state.h"

namespace {

constexpr std::uint64_t kSector = machine::kSectorSize;

// Base for FILE_END, in bytes. A volume that is no longer there counts as empty.
std::uint64_t end_of(machine::Machine& m, const win32::Object& o) {
    if (o.kind == win32::Object::Kind::file) return win32::volume_file_size(o);
    if (o.kind == win32::Object::Kind::disk) return m.disk(o.disk)->size_bytes();
    const machine::LetteredVolume* v = m.volume(o.letter);
    return v ? v->sectors * kSector : 0;
}

// Whole sectors at a sector-aligned position of a disk handle, as NT's disk
// driver takes them.
BOOL transfer(HANDLE h, bool write, void* buffer, DWORD bytes, LPDWORD done, void* overlapped) {
    // Cleared before the checks, so a refused call reports 0 bytes.
    if (done) *done = 0;
    win32::State& s = win32::state();
    std::lock_guard lock(s.mutex);
    win32::Object* o = s.handles.get(h);
    if (!o) return win32::fail(ERROR_INVALID_HANDLE);
    if (overlapped) return win32::fail(ERROR_INVALID_PARAMETER);
    // Files leave here, before the access and sector checks below, which apply to disks.
    if (o->kind == win32::Object::Kind::file) return win32::transfer_volume_file(*o, write, buffer, bytes, done);
    // Volume handles serve locks only for now.
    if (o->kind != win32::Object::Kind::disk) return win32::fail(ERROR_INVALID_FUNCTION);
    if (!(o->access & (write ? GENERIC_WRITE : GENERIC_READ))) return win32::fail(ERROR_ACCESS_DENIED);
    // A null buffer is accepted for a transfer of 0 bytes.
    if (bytes % kSector != 0 || o->position % kSector != 0 || (bytes > 0 && !buffer))
        return win32::fail(ERROR_INVALID_PARAMETER);
    machine::Disk* d = win32::machine_of(s)->disk(o->disk);
    std::uint32_t moved = 0;
    std::uint32_t count = bytes / kSector;
    std::uint32_t r = write ? d->write(o->position / kSector, count, buffer, moved)
                            : d->read(o->position / kSector, count, buffer, moved);
    // On an error the position stays where it was, whatever moved says.
    if (r != 0) return win32::fail(r);
    // A short transfer still succeeds and counts what was moved: 5 of 8 sectors from sector 100
    // leave the position at 105 * 512 and report 2560 bytes.
    o->position += static_cast<std::uint64_t>(moved) * kSector;
    if (done) *done = moved * static_cast<DWORD>(kSector);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace

BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD bytes, LPDWORD done, void* overlapped) {
    return transfer(h, false, buffer, bytes, done, overlapped);
}

BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD bytes, LPDWORD done, void* overlapped) {
    // The disk only reads from the buffer when writing.
    return transfer(h, true, const_cast<void*>(buffer), bytes, done, overlapped);
}

BOOL FlushFileBuffers(HANDLE h) {
    win32::State& s = win32::state();
    std::lock_guard lock(s.mutex);
    win32::Object* o = s.handles.get(h);
    if (!o) return win32::fail(ERROR_INVALID_HANDLE);
    // Files of a volume reach it on close; volume handles hold locks only.
    if (o->kind != win32::Object::Kind::disk) return TRUE;
    // A flush counts as a write, so a handle opened for reading or queries is refused.
    if (!(o->access & GENERIC_WRITE)) return win32::fail(ERROR_ACCESS_DENIED);
    if (std::uint32_t r = win32::machine_of(s)->disk(o->disk)->flush()) return win32::fail(r);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, LARGE_INTEGER* new_pos, DWORD origin) {
    win32::State& s = win32::state();
    std::lock_guard lock(s.mutex);
    win32::Object* o = s.handles.get(h);
    if (!o) return win32::fail(ERROR_INVALID_HANDLE);
    std::int64_t base;
    switch (origin) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = static_cast<std::int64_t>(o->position); break;
    case FILE_END: base = static_cast<std::int64_t>(end_of(*win32::machine_of(s), *o)); break;
    default: return win32::fail(ERROR_INVALID_PARAMETER);
    }
    std::int64_t d = distance.QuadPart;
    // Only a positive distance can overflow, since the base is not negative. There is no upper
    // limit at the end of the disk.
    if (d > 0 && base > INT64_MAX - d) return win32::fail(ERROR_INVALID_PARAMETER);
    std::int64_t pos = base + d;
    if (pos < 0) return win32::fail(ERROR_NEGATIVE_SEEK);
    o->position = static_cast<std::uint64_t>(pos);
    // Written on success alone; a refused seek leaves both it and the position as they were.
    if (new_pos) new_pos->QuadPart = pos;
    return TRUE;
}
