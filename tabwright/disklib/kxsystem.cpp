/*
 * Starts and stops the one disk system of the process and owns the list of drives with their
 * partitions. StartDiskSystem picks the class for the running Windows, publishes it in gDiskSystem
 * and opens it; the Windows 9x Open ends in BuildDriveList. Deleting the system deletes its
 * drives, and each drive its partitions, so pointers from GetDrive die with StopDiskSystem.
 */
#include "disklib/kxsystem.h"

#include "disklib/kxpartition.h"

#include <cstdio>

KXSystem* gDiskSystem = nullptr;

namespace {

void toStandardError(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

KXMessageSink messageSink = toStandardError;

constexpr int kMaxDrives = 32;

}  // namespace

KXMessageSink SetMessageSink(KXMessageSink sink) {
    KXMessageSink old = messageSink;
    // Null brings back the default, so there is always a sink to call.
    messageSink = sink ? sink : toStandardError;
    return old;
}

void ShowLibraryMessage(const std::string& text) { messageSink(text); }

KXSystem::KXSystem(u16 options, int repair) : options(options), repair(repair) {}

KXSystem::~KXSystem() {
    while (firstDrive) {
        KXDrive* d = firstDrive;
        firstDrive = d->next;
        delete d;
    }
}

u32 KXSystem::BuildDriveList() {
    u32 result = KXD_OK;
    // Points at the link to fill next, which keeps the drives in number order without walking the
    // list.
    KXDrive** tail = &firstDrive;
    for (int n = 0; n < kMaxDrives; ++n) {
        KXDrive* d = CreateDrive(n);
        // The first number without a drive ends the search.
        if (!d) break;
        result = BuildPartitionList(d);
        *tail = d;
        tail = &d->next;
        ++driveCount;
    }
    return driveCount == 0 ? KXD_NO_DRIVE : result;
}

// An error in the chain is shown but not returned: a disk with an unreadable table still gets
// listed and the start goes on.
u32 KXSystem::BuildPartitionList(KXDrive* drive) {
    if (options & KXD_OPT_NO_PARTITIONS) return KXD_OK;
    u32 r = ReadPartitionChain(this, drive);
    if (r != KXD_OK) {
        char text[96];
        std::snprintf(text, sizeof text, "Error #%lu building the partition list on disk #%lu.",
                      static_cast<unsigned long>(r), static_cast<unsigned long>(drive->number));
        ShowLibraryMessage(text);
    }
    return KXD_OK;
}

KXDrive::~KXDrive() {
    while (firstPartition) {
        KXPartition* p = firstPartition;
        // The link is read before its owner is deleted.
        firstPartition = p->next;
        delete p;
    }
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

bool AcceptGeometry(const DISK_GEOMETRY& g, DWORD answered, KXGeometry* out) {
    // The other code counts in sectors of this one size. On refusal out stays untouched.
    if (answered != sizeof(DISK_GEOMETRY) || g.BytesPerSector != KXD_SECTOR_SIZE) return false;
    if (g.Cylinders.QuadPart < 0 || g.Cylinders.QuadPart > 0xFFFFFFFFLL) return false;
    // Every CHS conversion divides by these.
    if (g.TracksPerCylinder == 0 || g.SectorsPerTrack == 0) return false;
    out->cylinders = static_cast<u32>(g.Cylinders.QuadPart);
    out->heads = g.TracksPerCylinder;
    out->sectorsPerTrack = g.SectorsPerTrack;
    return true;
}

u32 StartDiskSystem(u16 options, int repair) {
    if (gDiskSystem) StopDiskSystem();
    OSVERSIONINFOA v{};
    // The call fails unless the size is set first.
    v.dwOSVersionInfoSize = sizeof v;
    KXSystem* s = nullptr;
    if (GetVersionExA(&v)) {
        if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) s = new KXWin9xSystem(options, repair);
        else if (v.dwPlatformId == VER_PLATFORM_WIN32_NT) s = new KXWinNTSystem(options, repair);
    }
    if (!s) return KXD_UNSUPPORTED_PLATFORM;
    // The partitions read while it opens reach the disks through it.
    gDiskSystem = s;
    u32 r = s->Open();
    if (r != KXD_OK) {
        // A failed start leaves no system behind, so GetDrive gives null.
        gDiskSystem = nullptr;
        delete s;
    }
    return r;
}

u32 StopDiskSystem() {
    if (!gDiskSystem) return KXD_OK;
    u32 r = gDiskSystem->Close();
    delete gDiskSystem;
    gDiskSystem = nullptr;
    return r;
}

KXDrive* GetDrive(u16 index) {
    if (!gDiskSystem) return nullptr;
    KXDrive* d = gDiskSystem->firstDrive;
    // Stops at the end of the list: with two drives, index 2 gives null.
    for (u16 i = 0; d && i < index; ++i) d = d->next;
    return d;
}
