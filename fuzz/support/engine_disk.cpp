#include "engine_disk.h"
#include "sectors.h"

#include "core/chs.h"
#include "core/inspectlog.h"
#include "core/kxerrormgr.h"
#include "core/kxhandle.h"
#include "core/kxle.h"
#include "core/kxmem.h"
#include "core/kxswitch.h"
#include "core/kxtime.h"
#include "core/recrecord.h"
#include "machine/machine.h"
#include "win32/machine_access.h"
#include "win32/win32.h"
#include "core/kxdisk_layout.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fuzz {
namespace {

char gProgram[] = "A:\\ARDENTIX\\ardentix.exe";
char* gArgv[] = {gProgram, nullptr};

// The engine's own date and time, which otherwise follow the host: fixed,
// like the machine's clock.
void FixedTime(KX_LOCAL_TIME* now) { *now = KX_LOCAL_TIME{2026, 12, 1, 21, 16, 30, 5, 0}; }

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "fuzz harness: %s\n", what);
    std::abort();
}

}  // namespace

int QuietBridge::GetFixOption(int code, u32, int, u32, u32, u32* values, u32 valueCount, u32* chosen) {
    if (!allowFixes) return UI_FIX_NONE;
    unsigned t = turn++;
    if (code == UI_CODE_CROSS_LINKED) {
        static constexpr int kChoices[] = {UI_FIX_CROSSLINK_DELETE_ALL, UI_FIX_CROSSLINK_COPY_ALL,
                                           UI_FIX_CROSSLINK_KEEP_ONE};
        int c = kChoices[t % 3];
        if (c == UI_FIX_CROSSLINK_KEEP_ONE) {
            if (!values || valueCount == 0) return UI_FIX_CROSSLINK_DELETE_ALL;
            *chosen = values[t % valueCount];
        }
        return c;
    }
    // Lost clusters may be saved as files or freed; other findings have one repair.
    if (code == 2005) return t % 2 ? UI_FIX_LOST_FREE : UI_FIX_LOST_SAVE;
    return UI_FIX_YES;
}

EngineDisk& EngineDisk::start(std::uint32_t cylinders) {
    static EngineDisk* e = nullptr;
    if (e) return *e;
    e = new EngineDisk;
    e->image_ = std::make_shared<machine::MemoryImage>(std::uint64_t{cylinders} * kCylinderSectors);
    machine::DiskConfig disk;
    disk.number = 0;
    disk.bios = 0x80;
    std::vector<std::unique_ptr<machine::Disk>> disks;
    disks.push_back(machine::Disk::in_memory(disk, {}, e->image_));
    machine::MachineConfig cfg;
    cfg.disks.push_back(disk);
    // A clock that stands still: serial numbers and times, and with them
    // the inputs a seeded run tries, are the same in every process.
    cfg.system.clock = {false, 1798000000, 0};
    win32::UseMachine(machine::Machine::assemble(cfg, std::move(disks)));
    kxSetClockSource(FixedTime);
    // The host's free memory changes from run to run; the buffers sized by
    // it must not.
    static const KX_MEMORY_FIGURES memory{0xFFFFFFFFu, 0x80000000u, 0x80000000u};
    kxSetMemoryFigures(&memory);
    kxSetEngineArgs(1, gArgv);
    // FUZZ_TRACE=1 shows the engine's traces of an input being looked into.
    if (const char* t = std::getenv("FUZZ_TRACE"); t && *t == '1') gulKxFlags |= KXF_DEBUG_STDERR;
    if (LibOpenMem() != KX_OK) die("the memory layer did not start");
    ui = &e->bridge_;
    e->reset();
    return *e;
}

void EngineDisk::reset() {
    kxCloseAllHandles();
    kxDeleteDiChain(diFirst);
    diFirst = nullptr;
    delete G_pErrorList;
    G_pErrorList = new KXERRORMGR;
    image_->reset();
    bridge_.turn = 0;
    // Both logs live as long as the engine; here that is the whole run.
    win32::OutputDebugStringCapture(true);
    InspectLogCapture(true);
}

disk_info_tag* EngineDisk::read_disk(u32 ignore) {
    HANDLE h = CreateFileA("\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) die("disk 0 cannot be opened");
    disk_info_tag* di = nullptr;
    if (kxNewDIatEnd(&di) != KX_OK) {
        CloseHandle(h);
        return nullptr;
    }
    di->handle = h;
    di->cylinders = static_cast<u16>(image_->sector_count() / kCylinderSectors);
    di->heads = kHeads;
    di->sectorsPerTrack = kSectorsPerTrack;
    bool unreadable = false;
    kxReadDiskLayout(di, 0, ignore, &unreadable);
    return di;
}

disk_info_tag* EngineDisk::lay_disk(std::span<const std::uint8_t> input) {
    reset();
    lay_sectors(*image_, input, 0, sectors());
    return read_disk(0);
}

partition_info_tag* EngineDisk::partition_at(disk_info_tag* di, u32 start) {
    for (partition_info_tag* p = di ? di->firstPi : nullptr; p; p = p->next)
        if (p->startSector == start && !kxIsFree(p) && !kxIsLink(p)) return p;
    return nullptr;
}

void EngineDisk::require_writes_within(std::uint64_t first, std::uint64_t count, bool bootSectors) const {
    for (const machine::MemoryImage::Extent& w : image_->writes()) {
        if (w.first >= first && w.first + w.count <= first + count) continue;
        // A table sector of the chain: its entry may be rewritten.
        bool table = false;
        for (disk_info_tag* di = diFirst; di && !table; di = di->next)
            for (partition_info_tag* p = di->firstPi; p && !table; p = p->next)
                table = w.count == 1 && (w.first == p->tableSector || (bootSectors && w.first == p->startSector));
        table = table || (w.count == 1 && w.first == 0);
        // The recovery record a change keeps on the first track.
        for (disk_info_tag* di = diFirst; di && !table && w.count == 1; di = di->next)
            for (partition_info_tag* p = di->firstPi; p && !table; p = p->next) {
                u32 record = 0;
                table = !kxIsFree(p) && kxRecordSector(di, p, &record) == KX_OK && record == w.first;
            }
        if (table) continue;
        std::fprintf(stderr, "fuzz harness: %llu sectors written at %llu, outside the volume at %llu (%llu sectors)\n",
                     static_cast<unsigned long long>(w.count), static_cast<unsigned long long>(w.first),
                     static_cast<unsigned long long>(first), static_cast<unsigned long long>(count));
        std::abort();
    }
}

void write_mbr(machine::MemoryImage& image, std::uint8_t type, std::uint32_t start, std::uint32_t count) {
    std::uint8_t mbr[512] = {};
    std::uint8_t* e = mbr + 0x1BE;
    BIOS_HSC b{}, f{};
    b.SetTableBegin(start, kHeads, kSectorsPerTrack);
    f.SetTableEnd(start + count - 1, kHeads, kSectorsPerTrack);
    e[0] = 0x80;
    e[1] = b.b[0], e[2] = b.b[1], e[3] = b.b[2];
    e[4] = type;
    e[5] = f.b[0], e[6] = f.b[1], e[7] = f.b[2];
    kxPutLe32(e + 8, start);
    kxPutLe32(e + 12, count);
    mbr[510] = 0x55, mbr[511] = 0xAA;
    image.put(0, mbr);
}

}  // namespace fuzz
