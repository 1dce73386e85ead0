/*
 * Turns a named layout into a machine folder holding disk images and a machine.ini. Checks and
 * disk planning come first, so a refusal there leaves the folder as it was. Then the steps of
 * kSteps run in array order over one shared Build, which carries the folder, the plans and a
 * scratch path. Steps report failure by throwing; create_machine turns that into a message and
 * status 1 while Undo removes the partial result.
 */
#include "create.h"

#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "boot_ini.h"
#include "boot_manager.h"
#include "filesystems.h"
#include "geometry.h"
#include "hives.h"
#include "layouts.h"
#include "machine_ini.h"
#include "mbr_writer.h"
#include "plan.h"
#include "seed.h"
#include "volume_files.h"

namespace ntsim {
namespace {

namespace fs = std::filesystem;

struct Build {
    fs::path folder;
    const Layout* layout = nullptr;
    // Indexed by disk number: plans[d] describes the image that image(d) names.
    std::vector<DiskPlan> plans;
    fs::path scratch;

    fs::path image(std::size_t disk) const { return folder / disk_image_path(disk); }
    // Built from the layout name and disk number but not the folder, for example
    // "ntsim:fat:disk0", so two folders made from one layout get equal seeds.
    std::string seed(std::size_t disk) const { return "ntsim:" + layout->name + ":disk" + std::to_string(disk); }
};

void make_images(Build& b) {
    fs::create_directories(b.folder / "disks");
    for (std::size_t d = 0; d < b.plans.size(); ++d) {
        // A sparse file: only what the tools write takes space.
        const fs::path p = b.image(d);
        // O_EXCL makes an image that already exists an error instead of overwriting it. The file
        // starts empty and ftruncate gives it its full length; the cast precedes the
        // multiplication so the byte count is not cut to 32 bits.
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        bool ok = fd >= 0 &&
                  ::ftruncate(fd, static_cast<off_t>(b.plans[d].total_sectors) * kSectorBytes) == 0;
        // close stands first in the condition so that it runs even when ftruncate has failed.
        if (fd >= 0) ok = ::close(fd) == 0 && ok;
        if (!ok) throw std::system_error(errno, std::generic_category(), p.string());
    }
}

void write_partition_tables(Build& b) {
    for (std::size_t d = 0; d < b.plans.size(); ++d)
        if (!b.plans[d].tables.empty()) write_tables(b.image(d), b.plans[d], seed32(b.seed(d) + ":signature"));
}

void write_boot_managers(Build& b) {
    for (std::size_t d = 0; d < b.plans.size(); ++d)
        write_boot_manager(b.image(d), b.plans[d], static_cast<std::uint32_t>(d));
}

void make_filesystems(Build& b) {
    // Volumes are numbered within their disk, as in "ntsim:mixed:disk0:volume1";
    // convert_hpfs_volumes passes the same string for the same volume.
    for (std::size_t d = 0; d < b.plans.size(); ++d)
        for (std::size_t v = 0; v < b.plans[d].volumes.size(); ++v)
            make_filesystem(b.image(d), b.plans[d].volumes[v], b.seed(d) + ":volume" + std::to_string(v), b.scratch);
}

void populate_volumes(Build& b) {
    for (std::size_t d = 0; d < b.plans.size(); ++d)
        for (const auto& v : b.plans[d].volumes) {
            if (is_ext2(v.fs)) populate_ext2_volume(b.image(d), v, b.scratch);
            // An ext2 volume is finished by now and leaves here, as does any other kind without
            // files to add. An HPFS volume stays and takes the FAT branch below, because
            // convert_hpfs_volumes only runs in a later step.
            if (!is_fat(v.fs) && v.fs != FsKind::hpfs && v.fs != FsKind::ntfs) continue;
            std::string boot_ini;
            // A volume without Windows passes on an empty boot_ini.
            if (v.windows)
                boot_ini = boot_ini_text(arc_path(static_cast<std::uint32_t>(d), v.arc_partition, kWindowsDirName));
            if (v.fs == FsKind::ntfs) populate_ntfs_volume(b.image(d), v, boot_ini);
            else populate_fat_volume(b.image(d), v, boot_ini, b.scratch);
        }
}

void convert_hpfs_volumes(Build& b) {
    for (std::size_t d = 0; d < b.plans.size(); ++d)
        for (std::size_t v = 0; v < b.plans[d].volumes.size(); ++v)
            if (b.plans[d].volumes[v].fs == FsKind::hpfs)
                convert_to_hpfs(b.image(d), b.plans[d].volumes[v], b.plans[d].total_sectors,
                                b.seed(d) + ":volume" + std::to_string(v));
}

void install_hives(Build& b) {
    std::vector<fs::path> images;
    // Same order as b.plans, so both arguments of write_hives share one disk index.
    for (std::size_t d = 0; d < b.plans.size(); ++d) images.push_back(b.image(d));
    write_hives(images, b.plans, b.scratch);
}

void write_machine_ini(Build& b) {
    const fs::path p = b.folder / "machine.ini";
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    const std::string text = machine_ini_text(b.plans.size());
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Buffered data may only reach the disk here. Without the check a full disk would go
    // unnoticed, since the stream's destructor reports nothing.
    if (!f.flush()) throw std::runtime_error(p.string() + ": cannot write");
}

// One step per kind of content; machine.ini comes last, so a folder holding it is a
// finished machine.
struct Step {
    // Completes the message "cannot make ... of FOLDER", so it has to read as a thing being made.
    const char* what;
    void (*run)(Build&);
};
constexpr Step kSteps[] = {
    {"disk images", make_images},
    {"partition tables", write_partition_tables},
    {"file systems", make_filesystems},
    {"Boot Manager", write_boot_managers},
    {"files", populate_volumes},
    {"registry hives", install_hives},
    // The engine's conversion runs on a machine of the disk: it needs its
    // registry in place.
    {"HPFS volumes", convert_hpfs_volumes},
    {"machine.ini", write_machine_ini},
};

// Removes what this run made when it does not finish.
class Undo {
public:
    Undo(fs::path folder, bool folder_is_new) : folder_(std::move(folder)), folder_is_new_(folder_is_new) {}
    ~Undo() {
        if (done_) return;
        // The error_code overloads keep removal from throwing, which would end the program while
        // another exception unwinds.
        std::error_code ec;
        if (folder_is_new_) {
            fs::remove_all(folder_, ec);
        } else {
            // The folder was there before, so only these two names go. Both are this run's own,
            // because create_machine refuses a folder that already has either.
            fs::remove_all(folder_ / "disks", ec);
            fs::remove(folder_ / "machine.ini", ec);
        }
    }
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;
    void keep() { done_ = true; }

private:
    fs::path folder_;
    bool folder_is_new_;
    bool done_ = false;
};

class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp replaces the six X characters in place, so the template must be a writable
        // string, and templ holds the real name afterwards.
        std::string templ = (fs::temp_directory_path() / "ntsim-create-XXXXXX").string();
        if (!::mkdtemp(templ.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
        path_ = templ;
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

int create_machine(const fs::path& folder, const std::string& layout_name, std::ostream& out, std::ostream& err) {
    const Layout* layout = find_layout(layout_name);
    if (!layout) {
        err << "ntsim: unknown layout \"" << layout_name << "\"; known layouts: " << known_layout_names() << "\n";
        return 1;
    }
    std::error_code ec;
    const bool exists = fs::exists(folder, ec);
    if (exists && !fs::is_directory(folder, ec)) {
        err << "ntsim: " << folder.string() << " exists and is not a folder\n";
        return 1;
    }
    if (exists && fs::exists(folder / "machine.ini", ec)) {
        err << "ntsim: " << folder.string() << " already holds a machine (machine.ini); nothing was changed\n";
        return 1;
    }
    // Without this refusal, a failing run would let Undo delete a disks folder it had not made.
    if (exists && fs::exists(folder / "disks", ec)) {
        err << "ntsim: " << folder.string() << " already has a disks folder; nothing was changed\n";
        return 1;
    }

    Build b;
    b.folder = folder;
    b.layout = layout;
    try {
        // All disks are planned before anything is written, so a layout that cannot be planned
        // needs no cleanup.
        for (const auto& d : layout->disks) b.plans.push_back(plan_disk(d));
    } catch (const std::exception& e) {
        err << "ntsim: layout " << layout->name << ": " << e.what() << "\n";
        return 1;
    }

    // Names the work in progress for the catch below; this first value covers making the folder
    // and the scratch directory.
    const char* step = "the machine folder";
    try {
        if (!exists) fs::create_directories(folder);
        // Set up only once the folder exists, and before scratch, so on failure the scratch
        // directory goes first and the machine's files after it.
        Undo undo(folder, !exists);
        ScratchDir scratch;
        b.scratch = scratch.path();
        for (const auto& s : kSteps) {
            step = s.what;
            s.run(b);
        }
        // Reached only when every step has returned; an exception earlier skips it and leaves Undo
        // armed.
        undo.keep();
    } catch (const std::exception& e) {
        err << "ntsim: cannot make " << step << " of " << folder.string() << ":\n" << e.what() << "\n";
        return 1;
    }

    out << "ntsim: made " << folder.string() << " (layout " << layout->name << ", " << b.plans.size()
        << (b.plans.size() == 1 ? " disk" : " disks") << ")\n";
    return 0;
}

}  // namespace ntsim
