/*
 * Serves the two Windows 95/98 device names and the disk requests made through one of them.
 * open_9x_device turns a name into a handle in the shared table; control calls on a kxvxd handle
 * later reach kxvxd_control, which passes them to geometry or transfer. Both copy the request out
 * of the caller's buffer and find the disk by its BIOS number. Sector counts of transfers are also
 * logged, for KxVxdRequestCounts to read under the same lock.
 */
#include "kxvxd_device.h"

#include "folders.h"
#include "win32/kxvxd.h"

#include <cstring>
#include <strings.h>
#include <vector>

namespace win32 {
namespace {

std::vector<DWORD> request_counts;  // guarded by the state lock

bool driver_file_present(machine::Machine& m) {
    const machine::SystemConfig& sys = m.config().system;
    std::string program_dir = sys.program_dir;
    while (!program_dir.empty() && program_dir.back() == '\\') program_dir.pop_back();
    for (const std::string& dir : {program_dir, system_directory(sys)}) {
        std::uint8_t attributes = 0;
        if (m.files().get_attributes(dir + "\\KXVXD.VXD", attributes).ok()) return true;
    }
    return false;
}

// Empty slots and absent disks are passed over. The pointer is borrowed from the machine, and null
// means that no present disk has the number.
machine::Disk* bios_disk(machine::Machine& m, DWORD bios) {
    for (const auto& d : m.disks())
        if (d && d->present() && d->bios() == bios) return d.get();
    return nullptr;
}

// One struct serves as request and answer. Working on the local copy lets in and out be the same
// buffer.
BOOL geometry(machine::Machine& m, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size, LPDWORD returned) {
    KXVXD_GEOMETRY g{};
    if (!in || in_size < sizeof g || !out || out_size < sizeof g) return fail(ERROR_INVALID_PARAMETER);
    std::memcpy(&g, in, sizeof g);
    machine::Disk* d = bios_disk(m, g.drive);
    if (!d) return fail(ERROR_FILE_NOT_FOUND);
    const machine::Geometry geo = d->geometry();
    const std::uint64_t total = d->sector_count();
    // Capped rather than cut: 0x100000000 sectors report 0xFFFFFFFF, where a plain cast would give
    // 0.
    g.totalSectors = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(total);
    g.heads = geo.heads;
    g.cylinders = geo.cylinders > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(geo.cylinders);
    g.sectorsPerTrack = geo.sectors_per_track;
    std::memcpy(out, &g, sizeof g);
    if (returned) *returned = sizeof g;
    return TRUE;
}

BOOL transfer(machine::Machine& m, bool write, LPVOID in, DWORD in_size) {
    KXVXD_TRANSFER t{};
    if (!in || in_size < sizeof t) return fail(ERROR_INVALID_PARAMETER);
    std::memcpy(&t, in, sizeof t);
    // Logged before the range check, so refused requests, such as one with a count of 0, appear in
    // the list as well.
    request_counts.push_back(t.count);
    if (t.count == 0 || t.count > KXVXD_MAX_SECTORS || t.sectorHigh != 0 || t.buffer == 0)
        return fail(ERROR_INVALID_PARAMETER);
    machine::Disk* d = bios_disk(m, t.drive);
    if (!d) return fail(ERROR_FILE_NOT_FOUND);
    // The data address travels as a number inside the request, not as DeviceIoControl's out
    // pointer. The memory there must span t.count sectors.
    void* buffer = reinterpret_cast<void*>(static_cast<std::uintptr_t>(t.buffer));
    std::uint32_t done = 0;
    std::uint32_t r = write ? d->write(t.sector, t.count, buffer, done) : d->read(t.sector, t.count, buffer, done);
    if (r != 0) return fail(r);
    // The driver moves whole requests or reports a fault.
    if (done != t.count) return fail(write ? ERROR_WRITE_FAULT : ERROR_READ_FAULT);
    return TRUE;
}

}  // namespace

std::optional<HANDLE> open_9x_device(const std::string& name) {
    const bool vwin32 = strcasecmp(name.c_str(), "\\\\.\\vwin32") == 0;
    const bool vxd = strcasecmp(name.c_str(), "\\\\.\\KXVxD.vxd") == 0;
    if (!vwin32 && !vxd) return std::nullopt;
    State& s = state();
    std::lock_guard lock(s.mutex);
    machine::Machine* m = machine_of(s);
    if (!m) return INVALID_HANDLE_VALUE;
    // An NT machine has neither device. Elsewhere vwin32 opens without any file, while the other
    // name needs its driver file.
    if (m->config().system.platform == machine::Platform::nt || (vxd && !driver_file_present(*m))) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    Object obj;
    obj.kind = vwin32 ? Object::Kind::vwin32 : Object::Kind::kxvxd;
    HANDLE h = s.handles.add(obj);
    SetLastError(h == INVALID_HANDLE_VALUE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_SUCCESS);
    return h;
}

BOOL kxvxd_control(machine::Machine& m, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                   LPDWORD returned) {
    switch (code) {
    case KXVXD_GET_GEOMETRY: return geometry(m, in, in_size, out, out_size, returned);
    case KXVXD_READ_SECTORS: return transfer(m, false, in, in_size);
    case KXVXD_WRITE_SECTORS: return transfer(m, true, in, in_size);
    default: return fail(ERROR_INVALID_FUNCTION);
    }
}

std::vector<DWORD> KxVxdRequestCounts(bool clear) {
    std::lock_guard lock(state().mutex);
    // Copied and cleared under one lock, so no count logged in between is lost.
    std::vector<DWORD> out = request_counts;
    if (clear) request_counts.clear();
    return out;
}

}  // namespace win32
