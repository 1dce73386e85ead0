// hpfsmake: the HPFS engine on one partition of a disk image, for machines
// being made: "format" writes an empty volume, "convert" turns the FAT16
// volume there into HPFS with its files. The image is served as the only
// disk of a machine of its own, in a scratch folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "core/kxdisk.h"
#include "core/kxhandle.h"
#include "core/kxswitch.h"
#include "core/legalops.h"
#include "engine/enapi.h"
#include "hpfs/hpfs_convert.h"
#include "hpfs/hpfs_format.h"
#include "hpfs/hpfs_volume.h"

namespace {

namespace fs = std::filesystem;

int Usage() {
    std::fprintf(stderr,
                 "usage: hpfsmake format|convert IMAGE START CYLINDERS HEADS SECTORS [LABEL [SERIAL]]\n"
                 "  START: the partition's first sector; the disk has CYLINDERS x HEADS x SECTORS\n"
                 "  SERIAL: the volume serial number in hexadecimal\n");
    return 2;
}

partition_info_tag* Find(u32 start) {
    for (disk_info_tag* di = diFirst; di; di = di->next)
        for (partition_info_tag* p = di->firstPi; p; p = p->next)
            if (p->startSector == start && !kxIsFree(p) && !kxIsLink(p)) return p;
    return nullptr;
}

int Fail(const char* what, KXRESULT r) {
    std::fprintf(stderr, "hpfsmake: %s failed (%lu)\n", what, static_cast<unsigned long>(r));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) return Usage();
    const std::string mode = argv[1];
    if (mode != "format" && mode != "convert") return Usage();
    const fs::path image = fs::absolute(argv[2]);
    const u32 start = static_cast<u32>(std::strtoul(argv[3], nullptr, 10));
    const std::string label = argc > 7 ? argv[7] : "";
    const u32 serial = argc > 8 ? static_cast<u32>(std::strtoul(argv[8], nullptr, 16)) : 0;

    char templ[] = "/tmp/hpfsmake-XXXXXX";
    if (!::mkdtemp(templ)) return Fail("mkdtemp", 1);
    const fs::path machine = templ;
    {
        std::ofstream ini(machine / "machine.ini");
        ini << "[system]\nversion = 4.0.1381\nplatform = nt\n\n[disk0]\npath = " << image.string()
            << "\nmedia = fixed\ngeometry = " << argv[4] << "," << argv[5] << "," << argv[6] << "\n";
    }
    ::setenv("NTSIM_MACHINE", machine.c_str(), 1);
    static char program[] = "A:\\ARDENTIX\\hpfsmake.exe";
    static char* args[] = {program, nullptr};
    kxSetEngineArgs(1, args);
    int status = 0;
    KXRESULT r = kxLibOpen();
    partition_info_tag* pi = (r == KX_OK || r == KX_ERR_NT_MISMATCH) ? Find(start) : nullptr;
    if (!pi) {
        status = Fail("finding the partition", r);
    } else if (mode == "format") {
        u32 h = 0;
        r = kxLogOpen(pi, &h);
        if (r == KX_OK) r = kxLogLock(h);
        if (r == KX_OK) r = FormatHpfsPartition(pi, label.c_str(), 0);
        kxLogUnlock(h, 0);
        kxLogClose(h);
        if (r) status = Fail("the format", r);
    } else {
        convert_info_tag info{FS_HPFS, 0};
        u32 needed = 0;
        r = kxConvertFatToHpfs(pi, &needed, &info);
        if (r) status = Fail("the conversion", r);
    }
    if (status == 0 && serial) {
        HPFS_VOLUME volume(pi);
        if ((r = static_cast<KXRESULT>(volume.AssignSerialNumber(serial)))) status = Fail("the serial number", r);
    }
    kxCloseAllHandles();
    kxLibClose();
    std::error_code ec;
    fs::remove_all(machine, ec);
    return status;
}
