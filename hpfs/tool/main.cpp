// hpfsmake: the HPFS engine on one partition of a disk image, for machines
// being made and the tests that look at them: "format" writes an empty
// volume, "convert" turns the FAT16 volume there into HPFS with its files,
// "check" runs the check and says what it found, "extract" writes every file
// and folder of the volume under a folder of the host. The image is served
// as the only disk of a machine of its own, in a scratch folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/kxdisk.h"
#include "core/kxhandle.h"
#include "core/kxswitch.h"
#include "core/legalops.h"
#include "engine/enapi.h"
#include "hpfs/hpfs_check.h"
#include "hpfs/hpfs_convert.h"
#include "hpfs/hpfs_format.h"
#include "hpfs/hpfs_read.h"
#include "hpfs/hpfs_volume.h"

namespace {

namespace fs = std::filesystem;

int Usage() {
    std::fprintf(stderr,
                 "usage: hpfsmake format|convert IMAGE START CYLINDERS HEADS SECTORS [LABEL [SERIAL]]\n"
                 "       hpfsmake check IMAGE START CYLINDERS HEADS SECTORS\n"
                 "       hpfsmake extract IMAGE START CYLINDERS HEADS SECTORS FOLDER\n"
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

// Folders first (the tree lists them before what they hold), then each
// file's bytes; names keep their case.
KXRESULT Extract(partition_info_tag* pi, const fs::path& to) {
    std::vector<HPFS_ENTRY_INFO> tree;
    if (KXRESULT r = HpfsListTree(pi, &tree)) return r;
    for (const HPFS_ENTRY_INFO& e : tree) {
        std::string path = e.path;
        for (char& c : path)
            if (c == '\\') c = '/';
        // Names come off the disk: none may lead out of the folder.
        if (path.empty()) return KX_ERR_BAD_ARGUMENT;
        const fs::path at = to / path;
        for (const fs::path& part : fs::path(path))
            if (part.empty() || part == "." || part == ".." || part.is_absolute()) return KX_ERR_BAD_ARGUMENT;
        std::error_code ec;
        if (e.dir) {
            fs::create_directories(at, ec);
            if (ec) return 1;
            continue;
        }
        fs::create_directories(at.parent_path(), ec);
        std::vector<u8> bytes;
        if (KXRESULT r = HpfsReadFile(pi, e.fnode, &bytes)) return r;
        std::ofstream out(at, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) return 1;
    }
    return KX_OK;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) return Usage();
    const std::string mode = argv[1];
    if (mode != "format" && mode != "convert" && mode != "check" && mode != "extract") return Usage();
    if (mode == "extract" && argc < 8) return Usage();
    const fs::path image = fs::absolute(argv[2]);
    const u32 start = static_cast<u32>(std::strtoul(argv[3], nullptr, 10));
    const bool making = mode == "format" || mode == "convert";
    const std::string label = making && argc > 7 ? argv[7] : "";
    const u32 serial = making && argc > 8 ? static_cast<u32>(std::strtoul(argv[8], nullptr, 16)) : 0;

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
    } else if (mode == "check") {
        hpfs_chkdsk_tag stats{};
        r = kxHpfsCheckDisk(pi, &stats);
        std::printf("check: %lu, %lu files, %lu folders\n", static_cast<unsigned long>(r),
                    static_cast<unsigned long>(stats.files), static_cast<unsigned long>(stats.dirs));
        if (r) status = 1;
    } else if (mode == "extract") {
        if ((r = Extract(pi, fs::absolute(argv[7])))) status = Fail("extracting", r);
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
