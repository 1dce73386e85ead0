// format_ntfs: an NTFS 1.2 volume on one partition of a machine disk, made
// by the engine's formatter.
//
//   format_ntfs --image PATH --start SECTOR [options]
//       the disk image alone (its tables written, no machine yet)
//   format_ntfs --machine FOLDER --disk N --start SECTOR [options]
//       a disk of a machine, with its fault map
//
// Options: --label TEXT (UTF-8), --spc N (sectors per cluster), --full (test
// every sector first), --serial HEX (in place of a fresh one).
// Exit codes: 0 formatted, 1 bad command line, 2 the format failed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/kxdisk.h"
#include "core/kxdisk_layout.h"
#include "core/kxhandle.h"
#include "core/kxle.h"
#include "core/kxmem.h"
#include "core/kxpart.h"
#include "core/kxswitch.h"
#include "core/uibridge.h"
#include "win32/win32.h"
#include "machine/error.h"
#include "machine/machine.h"
#include "ntfs/ntfs_format.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "win32/machine_access.h"

namespace {

struct Options {
    std::string image, folder, label;
    int disk = 0;
    unsigned long long start = 0;
    bool haveStart = false, full = false, haveSerial = false;
    u32 spc = 0;
    unsigned long long serial = 0;
};

class Silent : public UIBRIDGE {};

int usage(const char* why) {
    std::fprintf(stderr,
                 "format_ntfs: %s\n"
                 "usage: format_ntfs (--image PATH | --machine FOLDER --disk N) --start SECTOR\n"
                 "                   [--label TEXT] [--spc N] [--full] [--serial HEX]\n",
                 why);
    return 1;
}

bool number(const char* text, int base, unsigned long long* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    *out = std::strtoull(text, &end, base);
    return *end == '\0';
}

// UTF-8 to UTF-16, without surrogates: a volume name is at most 128 of them.
bool utf16(const std::string& s, std::u16string* out) {
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : -1;
        if (extra < 0 || i + extra >= s.size()) return false;
        char32_t u = extra == 0 ? c : extra == 1 ? c & 0x1F : c & 0x0F;
        for (int k = 1; k <= extra; ++k) {
            unsigned char n = static_cast<unsigned char>(s[i + k]);
            if ((n & 0xC0) != 0x80) return false;
            u = (u << 6) | (n & 0x3F);
        }
        out->push_back(static_cast<char16_t>(u));
        i += 1 + extra;
    }
    return true;
}

// The three boot sectors carry the given serial number.
int SetSerial(partition_info_tag* pi, unsigned long long serial) {
    u32 handle = 0;
    int r = static_cast<int>(kxLogOpen(pi, &handle));
    if (r) return r;
    u8 s[SECTOR_SIZE];
    for (u32 sector : {0u, pi->sectorCount / 2, pi->sectorCount - 1}) {
        if (r) break;
        r = static_cast<int>(kxLogRead(handle, sector, s, 1));
        if (!r) {
            ntfsPutLe64(s + BS_SERIAL, serial);
            r = static_cast<int>(kxLogWrite(handle, sector, s, 1));
        }
    }
    kxLogClose(handle);
    return r;
}

// The one disk read into the engine's chain as the disk library reads it,
// without the rest of its start (the registry may not exist yet).
disk_info_tag* ReadDisk(int number, const machine::Geometry& g) {
    std::string device = "\\\\.\\PhysicalDrive" + std::to_string(number);
    HANDLE h = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    disk_info_tag* di = nullptr;
    if (kxNewDIatEnd(&di) != KX_OK) {
        CloseHandle(h);
        return nullptr;
    }
    di->handle = h;
    di->cylinders = static_cast<u16>(g.cylinders > 0xFFFF ? 0xFFFF : g.cylinders);
    di->heads = g.heads;
    di->sectorsPerTrack = g.sectors_per_track;
    // The tables' checks are the engine's business, not the format's: a
    // partition the table names is formatted whatever its CHS fields say.
    bool unreadable = false;
    if (kxReadDiskLayout(di, number, 1, &unreadable) != KX_OK || unreadable) return nullptr;
    return di;
}

partition_info_tag* FindPartition(disk_info_tag* di, unsigned long long start) {
    for (partition_info_tag* p = di ? di->firstPi : nullptr; p; p = p->next)
        if (p->startSector == start && !kxIsFree(p) && !kxIsLink(p)) return p;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long long n = 0;
        if (a == "--full") {
            o.full = true;
            continue;
        }
        if (!v) return usage(("missing value of " + a).c_str());
        ++i;
        if (a == "--image") o.image = v;
        else if (a == "--machine") o.folder = v;
        else if (a == "--label") o.label = v;
        else if (a == "--disk" && number(v, 10, &n) && n < 64) o.disk = static_cast<int>(n);
        else if (a == "--start" && number(v, 10, &n) && n <= 0xFFFFFFFFull) o.start = n, o.haveStart = true;
        else if (a == "--spc" && number(v, 10, &n) && n <= 128) o.spc = static_cast<u32>(n);
        else if (a == "--serial" && number(v, 16, &n)) o.serial = n, o.haveSerial = true;
        else return usage(("bad option or value: " + a + " " + v).c_str());
    }
    if (o.image.empty() == o.folder.empty()) return usage("give --image or --machine");
    if (!o.haveStart) return usage("--start is missing");
    std::u16string label;
    if (!utf16(o.label, &label)) return usage("the label is not UTF-8");

    try {
        if (!o.image.empty()) {
            machine::DiskConfig d;
            d.path = o.image;
            machine::MachineConfig cfg;
            cfg.disks.push_back(d);
            std::vector<std::unique_ptr<machine::Disk>> disks;
            disks.push_back(machine::Disk::open(d, {}, o.image));
            win32::UseMachine(machine::Machine::assemble(cfg, std::move(disks)));
        } else {
            win32::UseMachine(machine::Machine::load(o.folder));
        }
    } catch (const machine::MachineError& e) {
        std::fprintf(stderr, "format_ntfs: %s\n", e.what());
        return 2;
    }
    static char program[] = "A:\\ARDENTIX\\ardentix.exe";
    static char* args[] = {program, nullptr};
    kxSetEngineArgs(1, args);
    Silent bridge;
    ui = &bridge;
    machine::Machine* m = win32::LoadedMachine();
    const machine::Disk* disk = m ? m->disk(o.disk) : nullptr;
    disk_info_tag* di = nullptr;
    if (LibOpenMem() != KX_OK || !disk || !(di = ReadDisk(o.disk, disk->geometry()))) {
        std::fprintf(stderr, "format_ntfs: disk %d cannot be read\n", o.disk);
        return 2;
    }
    partition_info_tag* pi = FindPartition(di, o.start);
    int r = pi ? ntfsFormat(pi, label.empty() ? nullptr : label.c_str(), o.full ? 1 : 0, o.spc) : -1;
    if (!r && o.haveSerial) r = SetSerial(pi, o.serial);
    ui = nullptr;
    if (r) {
        if (!pi)
            std::fprintf(stderr, "format_ntfs: disk %d has no partition at sector %llu\n", o.disk, o.start);
        else
            std::fprintf(stderr, "format_ntfs: the format failed (error %d)\n", r);
        return 2;
    }
    return 0;
}
