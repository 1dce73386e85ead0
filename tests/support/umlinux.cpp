/*
 * Writes an init script around the caller's commands, boots the user-mode kernel with it and
 * gathers the results from files in the work folder. Since the guest's root is the host's, the
 * same absolute paths hold on both sides, and those files are the only channel back from the
 * script. A marker file created after the script tells a complete run from one that hung or died.
 */
#include "umlinux.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "testsupport.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

const char* const kKernel = "/usr/bin/linux.uml";
const char* const kModulesRoot = "/usr/lib/uml/modules";
// Order matters: insmod loads no dependencies, so fat comes before vfat. The first entry is also
// the one ModuleDir looks for.
const char* const kModules[] = {"kernel/fs/hpfs/hpfs.ko", "kernel/fs/fat/fat.ko", "kernel/fs/fat/vfat.ko",
                                "kernel/fs/nls/nls_cp437.ko", "kernel/fs/nls/nls_iso8859-1.ko"};
// A boot that takes this long has hung.
const char* const kTimeoutSeconds = "600";

// With the error_code, a missing modules root gives an empty range and so an empty path, which
// uml_missing reports.
fs::path ModuleDir() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kModulesRoot, ec))
        if (fs::exists(e.path() / kModules[0])) return e.path();
    return {};
}

std::string ReadText(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

std::string uml_missing() {
    if (::access(kKernel, X_OK) != 0) return std::string(kKernel) + " is not installed (user-mode-linux)";
    if (ModuleDir().empty()) return std::string("no hpfs module under ") + kModulesRoot;
    if (::access("/usr/sbin/insmod", X_OK) != 0 && ::access("/sbin/insmod", X_OK) != 0)
        return "insmod is not installed (kmod)";
    return "";
}

UmlResult run_uml(const std::vector<UmlDisk>& disks, const std::string& script, const fs::path& work) {
    UmlResult result;
    result.problem = uml_missing();
    if (!result.problem.empty()) return result;
    // These paths go into the init script, partly unquoted, so the work folder's path must hold no
    // blanks or shell characters.
    const fs::path dir = fs::absolute(work);
    fs::create_directories(dir / "scratch");
    const fs::path out = dir / "uml.out", kernelLog = dir / "uml.kernel", done = dir / "uml.done";
    // A marker left from an earlier run in the same folder would make this one look finished.
    fs::remove(out);
    fs::remove(kernelLog);
    fs::remove(done);
    const fs::path modules = ModuleDir();
    std::ostringstream init;
    init << "#!/bin/sh\n"
         << "OUT=" << out.string() << "; WORK=" << (dir / "scratch").string() << "; export OUT WORK\n"
         << "exec >\"$OUT\" 2>&1\n"
         << "PATH=/usr/sbin:/usr/bin:/sbin:/bin; export PATH\n"
         << "mount -t proc proc /proc\n";
    // Modules without a file are skipped and insmod's complaints dropped; a driver that did not
    // load shows only when the script needs it.
    for (const char* m : kModules)
        if (fs::exists(modules / m)) init << "insmod " << (modules / m).string() << " 2>/dev/null\n";
    // The parentheses run the script in a subshell, so an exit in it does not skip the lines
    // after. The marker is therefore made even when the script fails: `finished` says nothing of
    // its success, which the script must report in its output.
    init << "(\n" << script << "\n)\n"
         << "dmesg > " << kernelLog.string() << "\n"
         << "sync\n"
         << "touch " << done.string() << "\n"
         << "sync\n"
         // reboot(2) with the power-off command: the kernel process ends.
         << "perl -e 'syscall(169, 0xfee1dead, 672274793, 0x4321fedc, 0)'\n";
    const fs::path initPath = dir / "uml.init";
    {
        // The block closes the file, so the script is fully written before the kernel starts.
        std::ofstream f(initPath, std::ios::binary | std::ios::trunc);
        f << init.str();
    }
    fs::permissions(initPath, fs::perms::owner_all);
    // Process id and counter together keep the names of several runs apart, such as "t1234-1" and
    // "t1234-2".
    static int serial = 0;
    const std::string umid = "t" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    std::vector<std::string> argv = {"timeout", kTimeoutSeconds, kKernel, "mem=384M", "quiet",
                                     "root=/dev/root", "rootfstype=hostfs", "rootflags=/", "rw",
                                     "con=null", "umid=" + umid, "uml_dir=" + dir.string(),
                                     "init=" + initPath.string()};
    // Disk 0 becomes "ubd0r=PATH", or "ubd0=PATH" when writable; the r makes the device read-only.
    for (std::size_t i = 0; i < disks.size(); ++i)
        argv.push_back("ubd" + std::to_string(i) + (disks[i].writable ? "" : "r") + "=" +
                       fs::absolute(disks[i].image).string());
    RunResult r = run(argv);
    result.output = ReadText(out);
    result.finished = fs::exists(done);
    for (std::istringstream lines(ReadText(kernelLog)); lines;) {
        std::string line;
        std::getline(lines, line);
        if (line.find("HPFS") != std::string::npos || line.find("FAT-fs") != std::string::npos)
            result.kernel += line + "\n";
    }
    // Status 124 here means that timeout ended the kernel. Output and kernel lines gathered so far
    // are still returned.
    if (!result.finished)
        result.problem = "user-mode Linux did not finish (status " + std::to_string(r.status) + "): " + r.out;
    return result;
}

// An "HPFS:" line counts unless it contains "Mounting"; a "FAT-fs" line counts only with "error"
// or "corrupt" in it, in lower case. An empty result means no line matched, which is also so when
// the kernel log was never written, so check `finished` first.
std::string uml_driver_errors(const UmlResult& r) {
    std::string errors;
    for (std::istringstream lines(r.kernel); lines;) {
        std::string line;
        std::getline(lines, line);
        if (line.empty()) continue;
        const bool hpfs = line.find("HPFS:") != std::string::npos;
        const bool fatError = line.find("FAT-fs") != std::string::npos &&
                              (line.find("error") != std::string::npos || line.find("corrupt") != std::string::npos);
        if (fatError || (hpfs && line.find("Mounting") == std::string::npos)) errors += line + "\n";
    }
    return errors;
}

}  // namespace testsupport
