/*
 * Answers device control calls on the handles kept in the shared win32 state. The kind of object
 * behind the handle picks the route: file and vwin32 handles are refused, a kxvxd handle goes
 * whole to kxvxd_control, and disks and volumes try geometry, then layout_control, then the volume
 * locks. The state lock is taken before the handle lookup, so the helpers already run under it.
 */
#include "drive_layout.h"
#include "kxvxd_device.h"
#include "state.h"

#include <cstring>

namespace {

// A volume handle answers for the disk that holds it, looked up by letter at each call. The buffer
// is checked before the disk's presence, so a short one reports ERROR_INSUFFICIENT_BUFFER even
// when the disk is absent.
BOOL geometry(machine::Machine& m, const win32::Object& o, LPVOID out, DWORD out_size, LPDWORD returned) {
    int disk = o.disk;
    if (o.kind == win32::Object::Kind::volume) {
        const machine::LetteredVolume* v = m.volume(o.letter);
        if (!v) return win32::fail(ERROR_NOT_READY);
        disk = v->disk;
    }
    const machine::Disk* d = m.disk(disk);
    if (!out || out_size < sizeof(DISK_GEOMETRY)) return win32::fail(ERROR_INSUFFICIENT_BUFFER);
    if (!d->present()) return win32::fail(ERROR_NOT_READY);
    machine::Geometry g = d->geometry();
    DISK_GEOMETRY dg{};
    dg.Cylinders.QuadPart = static_cast<LONGLONG>(g.cylinders);
    dg.MediaType = d->media() == machine::Media::fixed ? FixedMedia : RemovableMedia;
    dg.TracksPerCylinder = g.heads;
    dg.SectorsPerTrack = g.sectors_per_track;
    dg.BytesPerSector = machine::kSectorSize;
    std::memcpy(out, &dg, sizeof dg);
    if (returned) *returned = sizeof dg;
    return TRUE;
}

}  // namespace

BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size, LPDWORD returned,
                     void* overlapped) {
    // Cleared before the first check, so the failures decided here do not leave an old count with
    // the caller.
    if (returned) *returned = 0;
    win32::State& s = win32::state();
    std::lock_guard lock(s.mutex);
    win32::Object* o = s.handles.get(h);
    if (!o) return win32::fail(ERROR_INVALID_HANDLE);
    if (overlapped) return win32::fail(ERROR_INVALID_PARAMETER);
    if (o->kind == win32::Object::Kind::file || o->kind == win32::Object::Kind::vwin32)
        return win32::fail(ERROR_INVALID_FUNCTION);
    machine::Machine& m = *win32::machine_of(s);
    if (o->kind == win32::Object::Kind::kxvxd) return win32::kxvxd_control(m, code, in, in_size, out, out_size, returned);
    if (code == IOCTL_DISK_GET_DRIVE_GEOMETRY) return geometry(m, *o, out, out_size, returned);
    // The test is on the optional, not on its BOOL: a stored FALSE is a final answer too, and only
    // an empty result lets the code go on to the volume controls.
    if (std::optional<BOOL> r = win32::layout_control(m, *o, code, in, in_size, out, out_size, returned)) return *r;
    if (code != FSCTL_LOCK_VOLUME && code != FSCTL_UNLOCK_VOLUME && code != FSCTL_DISMOUNT_VOLUME)
        return win32::fail(ERROR_INVALID_FUNCTION);
    // File-system controls go to a volume; a disk has no file system.
    if (o->kind != win32::Object::Kind::volume) return win32::fail(ERROR_INVALID_FUNCTION);
    std::uint32_t r = code == FSCTL_LOCK_VOLUME     ? m.lock_volume(o->letter, o->id)
                      : code == FSCTL_UNLOCK_VOLUME ? m.unlock_volume(o->letter, o->id)
                                                    : m.dismount_volume(o->letter, o->id);
    if (r != 0) return win32::fail(r);
    return TRUE;
}
