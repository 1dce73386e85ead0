/*
 * Formats a claimed partition as NTFS by running a separate formatter program, which gets the
 * machine folder, disk number and start sector as arguments. Progress is reported at 0 and 100, so
 * a caller can cancel just before the program starts.
 */
#include "format_ntfs.h"

#include "format_claim.h"
#include "machine/ntfs_files.h"
#include "machine/process.h"

#include <string>
#include <vector>

namespace win32 {

std::string format_ntfs(const NtfsFormatRequest& req) {
    VolumeClaim claim(req.letter);
    FormatTarget t;
    if (std::string e = claim.take(t); !e.empty()) return e;
    // The formatter opens the machine again, fault map and all.
    if (t.machine_folder.empty()) return "a machine held in memory has no NTFS formatter";
    if (!req.progress(0)) return "cancelled";
    std::vector<std::string> argv = {machine::ntfs::format_program().string(),
                                     "--machine", t.machine_folder.string(),
                                     "--disk", std::to_string(t.disk),
                                     "--start", std::to_string(t.start)};
    if (!req.label.empty()) argv.insert(argv.end(), {"--label", req.label});
    if (req.cluster_sectors) argv.insert(argv.end(), {"--spc", std::to_string(req.cluster_sectors)});
    if (req.test_sectors) argv.push_back("--full");
    machine::ProcessResult p = machine::run_program(argv);
    // A failed run may have written too, so this precedes the status check.
    mark_written(t);
    if (p.status != 0) {
        // An empty error text falls back to the program's other output, so the message can still
        // give a reason.
        std::string err = p.err.empty() ? p.out : p.err;
        while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
        return "the NTFS formatter failed: " + err;
    }
    req.progress(100);
    return "";
}

}  // namespace win32
