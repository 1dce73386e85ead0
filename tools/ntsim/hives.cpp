/*
 * Builds the registry hives of a new installation and puts them on its Windows volume. write_hives
 * finds that volume, reads the partition tables back from the images, and derives the drive
 * letters and the NT partition number that go into the SYSTEM hive. Each hive is built in memory,
 * saved to bytes and written by one of two routes, NtfsVolumeWriter or mtools. The images must
 * therefore already hold their tables and the formatted volume with its Windows directory.
 */
#include "hives.h"

#include <fstream>
#include <stdexcept>

#include "disk_information.h"
#include "geometry.h"
#include "machine_ini.h"
#include "machine/dos_path.h"
#include "machine/drive_letters.h"
#include "machine/partition_table.h"
#include "machine/registry_files.h"
#include "tool_run.h"
#include "volume_files.h"

namespace ntsim {
namespace {

namespace fs = std::filesystem;

// Turns a failed hive status into an exception, so a hive that lacks a key or value is never
// saved.
void check(const hive::Status& s) {
    if (!s.ok()) throw std::runtime_error("hive: " + s.message);
}

void key(hive::Hive& h, const std::string& path) { check(h.create_key(path).status); }

void value(hive::Hive& h, const std::string& path, const std::string& name, std::uint32_t type,
           const std::vector<std::uint8_t>& data) {
    key(h, path);
    check(h.set_value(path, name, type, data));
}

void control_set(hive::Hive& h, const std::string& set) {
    value(h, set + "\\Control\\Session Manager", "BootExecute", hive::reg_multi_sz,
          hive::multi_sz_bytes({u"autocheck autochk *"}));
    key(h, set + "\\Services");
}

struct Disk {
    fs::path image;
    std::uint64_t sectors = 0;
};

// The partition tables as NT reads them at boot, and the MBR's signature.
RegistryDisk read_disk(int number, const Disk& d) {
    std::ifstream f(d.image, std::ios::binary);
    if (!f) throw std::runtime_error(d.image.string() + ": cannot be read");
    auto reader = [&](std::uint64_t s, std::uint8_t* buf) {
        // A short read sets the stream's fail bit, and seekg would then fail on the next sector
        // too. Clearing it first keeps one unreadable sector from spoiling later reads.
        f.clear();
        f.seekg(static_cast<std::streamoff>(s * kSectorBytes));
        return static_cast<bool>(f.read(reinterpret_cast<char*>(buf), kSectorBytes));
    };
    RegistryDisk r;
    r.layout = machine::read_layout(number, d.sectors, reader);
    std::uint8_t mbr[kSectorBytes];
    // The signature is the little-endian number at byte 440 of sector 0. A disk without a table
    // keeps the field as RegistryDisk sets it up.
    if (r.layout.has_table && reader(0, mbr))
        r.signature = static_cast<std::uint32_t>(mbr[440] | mbr[441] << 8 | mbr[442] << 16 | mbr[443] << 24);
    return r;
}

machine::DosPath on_volume(const std::string& dos_path) {
    machine::DosPath p;
    // A path with no parts, such as a bare drive root, is refused: the callers need a file name at
    // the end.
    if (machine::parse_dos_path(dos_path, p) != 0 || p.parts.empty())
        throw std::runtime_error(dos_path + ": not a file path");
    return p;
}

void write_host_file(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The flush brings out errors that buffering would hide until the destructor, which reports
    // none. The file must also be complete before mcopy reads it.
    if (!f.flush()) throw std::runtime_error(p.string() + ": cannot write");
}

}  // namespace

hive::Hive system_hive(const std::string& system_partition, const std::vector<std::uint8_t>& disk_information) {
    hive::Hive h = hive::Hive::create();
    value(h, "Select", "Current", hive::reg_dword, hive::dword_bytes(1));
    value(h, "Select", "Default", hive::reg_dword, hive::dword_bytes(1));
    value(h, "Select", "Failed", hive::reg_dword, hive::dword_bytes(0));
    value(h, "Select", "LastKnownGood", hive::reg_dword, hive::dword_bytes(2));
    control_set(h, "ControlSet001");
    control_set(h, "ControlSet002");
    value(h, "Setup", "SystemPartition", hive::reg_sz, hive::sz_bytes(hive::utf16(system_partition)));
    value(h, "DISK", "Information", hive::reg_binary, disk_information);
    return h;
}

hive::Hive software_hive() {
    hive::Hive h = hive::Hive::create();
    for (const char* k : {"Classes", "Description", "Program Groups", "Secure"}) key(h, k);
    return h;
}

hive::Hive user_hive() {
    hive::Hive h = hive::Hive::create();
    for (const char* k : {"Console", "Control Panel", "Environment", "Software"}) key(h, k);
    return h;
}

void write_hives(const std::vector<fs::path>& images, const std::vector<DiskPlan>& plans, const fs::path& scratch) {
    // The first volume marked as Windows wins, in disk order. The pointer refers into `plans`, so
    // it stays valid for the whole call.
    std::size_t windows_disk = plans.size();
    const PlannedVolume* windows = nullptr;
    for (std::size_t d = 0; d < plans.size(); ++d)
        for (const auto& v : plans[d].volumes)
            if (v.windows && !windows) {
                windows = &v;
                windows_disk = d;
            }
    if (!windows) return;

    // Both vectors are indexed by disk number, as `images` and `plans` are.
    std::vector<RegistryDisk> disks;
    std::vector<machine::DiskLayout> layouts;
    for (std::size_t d = 0; d < plans.size(); ++d) {
        disks.push_back(read_disk(static_cast<int>(d), {images[d], plans[d].total_sectors}));
        layouts.push_back(disks.back().layout);
    }
    const std::vector<machine::LetteredVolume> letters = machine::assign_drive_letters(layouts);
    // 0 stands for not found. The planned volume and the table entry are matched by their start
    // sector.
    int partition = 0;
    for (const auto& e : layouts[windows_disk].entries)
        if (e.start == windows->start) partition = e.nt_number;
    if (partition == 0) throw std::runtime_error("the Windows partition has no NT partition number");
    const std::string device =
        "\\Device\\Harddisk" + std::to_string(windows_disk) + "\\Partition" + std::to_string(partition);

    // mtools takes the volume's byte offset after "@@". The product needs 64 bits: from sector
    // 8388608 on, it no longer fits in 32.
    const std::string target =
        images[windows_disk].string() + "@@" + std::to_string(std::uint64_t{windows->start} * kSectorBytes);
    const std::string windows_dir = std::string("C:\\") + kWindowsDirName;
    using machine::HiveId;
    // On NTFS through libntfs-3g, on FAT through mtools.
    std::unique_ptr<NtfsVolumeWriter> ntfs;
    if (windows->fs == FsKind::ntfs) ntfs = std::make_unique<NtfsVolumeWriter>(images[windows_disk], *windows);

    // The user's profile folder, which setup makes below the Windows directory.
    const machine::DosPath user = on_volume(machine::hive_file_path(windows_dir, HiveId::user));
    // Parents come before children, as mmd makes only the last folder of a path. For
    // \WINNT\Profiles\Administrator\NTUSER.DAT, n = 2 makes WINNT\Profiles and n = 3 the folder
    // Administrator. The loop starts behind WINNT, which must exist, and stops before the file
    // name.
    for (std::size_t n = 2; n < user.parts.size(); ++n) {
        machine::DosPath folder{user.letter, {user.parts.begin(), user.parts.begin() + static_cast<std::ptrdiff_t>(n)}};
        if (ntfs) ntfs->folders(folder);
        else run_tool({"mmd", "-i", target, machine::mtools_path(folder)});
    }

    const fs::path dir = scratch / "hives";
    fs::create_directories(dir);
    auto put = [&](const std::string& host_name, const std::vector<std::uint8_t>& bytes,
                   std::initializer_list<std::string> dos_paths) {
        const fs::path host = dir / host_name;
        write_host_file(host, bytes);
        for (const auto& p : dos_paths) {
            if (ntfs) ntfs->put(on_volume(p), bytes);
            else run_tool({"mcopy", "-i", target, host.string(), machine::mtools_path(on_volume(p))});
        }
    };
    // One save supplies both paths, which keeps system and its alternate byte for byte the same.
    put("system", system_hive(device, disk_information(disks, letters)).save(),
        {machine::hive_file_path(windows_dir, HiveId::system), machine::alternate_system_path(windows_dir)});
    put("software", software_hive().save(), {machine::hive_file_path(windows_dir, HiveId::software)});
    put("default", user_hive().save(), {machine::hive_file_path(windows_dir, HiveId::default_user)});
    put("user", user_hive().save(), {machine::hive_file_path(windows_dir, HiveId::user)});
    fs::remove_all(dir);
}

}  // namespace ntsim
