// hpfsmake: the HPFS engine on one partition of a disk image, for machines
// being made and the tests that look at them: "format" writes an empty
// volume, "convert" turns the FAT16 volume there into HPFS with its files,
// "check" runs the check and says what it found, "extract" writes every file
// and folder of the volume under a folder of the host. The image is served
// as the only disk of a machine of its own, in a scratch folder.
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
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

// A plain decimal number that fits 32 bits; zero only where allowed.
bool Number(const char* text, bool zero, u32* out) {
    if (!*text) return false;
    unsigned long long v = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        v = v * 10 + static_cast<unsigned>(*c - '0');
        if (v > 0xFFFFFFFFull) return false;
    }
    *out = static_cast<u32>(v);
    return zero || v != 0;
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
    u32 start = 0, cylinders = 0, heads = 0, sectors = 0;
    if (!Number(argv[3], true, &start) || !Number(argv[4], false, &cylinders) || !Number(argv[5], false, &heads) ||
        !Number(argv[6], false, &sectors)) {
        std::fprintf(stderr, "hpfsmake: START, CYLINDERS, HEADS and SECTORS are decimal numbers, the last three not 0\n");
        return Usage();
    }
    struct stat st {};
    const bool found = ::stat(image.c_str(), &st) == 0;
    if (!found || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        std::fprintf(stderr, "hpfsmake: %s: %s\n", image.c_str(),
                     found ? "neither an image file nor a block device" : std::strerror(errno));
        return 1;
    }
    const bool making = mode == "format" || mode == "convert";
    const std::string label = making && argc > 7 ? argv[7] : "";
    const u32 serial = making && argc > 8 ? static_cast<u32>(std::strtoul(argv[8], nullptr, 16)) : 0;

    char templ[] = "/tmp/hpfsmake-XXXXXX";
    if (!::mkdtemp(templ)) return Fail("mkdtemp", 1);
    const fs::path machine = templ;
    // The image is reached through a link of a plain name: a ';' of its
    // path would start a comment of machine.ini, and a line break a line.
    std::error_code linked;
    fs::create_symlink(image, machine / "disk0.img", linked);
    if (linked) {
        fs::remove_all(machine, linked);
        return Fail("linking the image", 1);
    }
    {
        std::ofstream ini(machine / "machine.ini");
        ini << "[system]\nversion = 4.0.1381\nplatform = nt\n\n[disk0]\npath = disk0.img\nmedia = fixed\ngeometry = "
            << cylinders << "," << heads << "," << sectors << "\n";
    }
    ::setenv("NTSIM_MACHINE", machine.c_str(), 1);
    static char program[] = "A:\\ARDENTIX\\hpfsmake.exe";
    static char* args[] = {program, nullptr};
    kxSetEngineArgs(1, args);
    int status = 0;
    KXRESULT r = kxLibOpen();
    partition_info_tag* pi = (r == KX_OK || r == KX_ERR_NT_MISMATCH) ? Find(start) : nullptr;
    if (!pi && (r == KX_OK || r == KX_ERR_NT_MISMATCH)) {
        std::fprintf(stderr, "hpfsmake: no partition of the image begins at sector %lu\n",
                     static_cast<unsigned long>(start));
        status = 1;
    } else if (!pi) {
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
