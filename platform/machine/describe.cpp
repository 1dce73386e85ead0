/*
 * Writes a plain-text report of a loaded machine to a stream. The public function prints the
 * system lines, then hands each disk in turn to a helper, and ends with the restart state. For a
 * present disk the helper prints size and geometry, then the partition table with NT device names
 * and drive letters, then layout warnings, and last the space figures of its NTFS volumes. An
 * absent disk or one without a partition table ends its section early.
 */
#include "machine/describe.h"

#include "machine/layout_check.h"
#include "machine/machine.h"
#include "machine/ntfs_files.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace machine {
namespace {

// Holds at most 255 characters; anything longer is cut without an error, which a long path or
// label would run into. Arguments go through C varargs, so pass strings as c_str().
std::string format(const char* fmt, auto... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

const char* platform_name(Platform p) {
    switch (p) {
    case Platform::nt: return "Windows NT";
    case Platform::win95: return "Windows 95";
    case Platform::win98: return "Windows 98";
    }
    // Reached only by a value that is no enumerator. With no default case, a compiler can warn
    // when a new enumerator is left out above.
    return "?";
}

const char* media_name(Media m) {
    switch (m) {
    case Media::fixed: return "fixed";
    case Media::removable: return "removable";
    case Media::absent: return "removable, no media";
    }
    return "?";
}

// Compares paths as text, without touching the host disk. With folder /m, /m/disks/a.img shows as
// disks/a.img, while /abs/a.img would become ../abs/a.img and is shown in full. An empty result
// means no relative form exists.
std::string shown_path(const Machine& m, const Disk& d) {
    std::filesystem::path rel = d.path().lexically_relative(m.folder());
    if (!rel.empty() && *rel.begin() != "..") return rel.string();
    return d.path().string();
}

// Finds the letter by disk and start sector, and returns 0 when there is none. Containers hold
// other partitions rather than a volume, so they are ruled out first.
char letter_of(const Machine& m, int disk, const PartitionEntry& e) {
    if (e.container) return 0;
    for (const LetteredVolume& v : m.volumes())
        if (v.disk == disk && v.start == e.start) return v.letter;
    return 0;
}

void describe_disk(const Machine& m, const Disk& d, std::ostream& out) {
    out << "Disk " << d.number() << ": ";
    // Without media there is no size, geometry or layout to show.
    if (!d.present()) {
        out << "(" << media_name(d.media()) << ")\n";
        return;
    }
    Geometry g = d.geometry();
    out << shown_path(m, d) << (d.block_device() ? " (block device)" : "") << "\n";
    out << format("  %" PRIu64 " bytes, %" PRIu64 " sectors; geometry %" PRIu64 "/%" PRIu32 "/%" PRIu32 " (%s)\n",
                  d.size_bytes(), d.sector_count(), g.cylinders, g.heads, g.sectors_per_track,
                  d.config().auto_geometry ? "auto" : "given");
    out << format("  %s%s; BIOS 0x%02X\n", media_name(d.media()), d.read_only() ? ", read-only" : "",
                  static_cast<unsigned>(d.bios()));
    const DiskLayout* l = m.layout(d.number());
    // Returning here also skips the NTFS figures below.
    if (!l || !l->has_table) {
        out << "  no partition table\n";
        return;
    }
    out << "  Start        Sectors      Type  Kind      NT device                        Letter\n";
    for (const PartitionEntry& e : l->entries) {
        // A container that is itself logical is a link in the chain of logical partitions; one
        // that is not is the extended partition. A trailing * marks the bootable flag.
        std::string kind = e.container ? (e.logical ? "link" : "extended") : (e.logical ? "logical" : "primary");
        if (e.bootable) kind += "*";
        // Number 0 means the entry has no NT device, and the column stays blank.
        std::string dev = e.nt_number ? format("\\Device\\Harddisk%d\\Partition%d", d.number(), e.nt_number) : "";
        char letter = letter_of(m, d.number(), e);
        // The widths match the heading above, so change both together. The temporary string for
        // the letter lives until the whole statement ends, so its c_str() is still valid inside
        // format.
        out << format("  %-12" PRIu64 " %-12" PRIu64 " 0x%02X  %-9s %-32s %s\n", e.start, e.sectors,
                      static_cast<unsigned>(e.type), kind.c_str(), dev.c_str(),
                      letter ? std::string(1, letter).append(":").c_str() : "");
    }
    if (!l->chain_note.empty()) out << "  logical chain ends early: " << l->chain_note << "\n";
    for (const std::string& p : layout_problems(*l, d.sector_count())) out << "  warning: " << p << "\n";
    // What libntfs-3g finds on the NTFS volumes: the figures ntfsinfo gives.
    for (const LetteredVolume& v : m.volumes()) {
        std::uint8_t boot[kSectorSize];
        // read_raw goes past the configured faults, so a report neither trips over them nor
        // depends on them. The NTFS name sits at byte 3 of the boot sector; other volumes are
        // skipped silently.
        if (v.disk != d.number() || !d.read_raw(v.start, 1, boot) ||
            std::memcmp(boot + 3, "NTFS    ", 8) != 0)
            continue;
        ntfs::Usage u;
        ntfs::Partition p{const_cast<Disk*>(&d), v.start, v.sectors};
        // One unreadable volume gets a line of its own and the loop goes on to the next.
        if (FileStatus s = ntfs::usage(p, u); !s.ok()) {
            out << "  " << v.letter << ": NTFS, not readable: " << s.message << "\n";
            continue;
        }
        // Used space is what remains: 1000 clusters of 4096 bytes with 250 free give 4096000
        // bytes, 1024000 free and 3072000 used.
        std::uint64_t bytes = u.clusters * u.cluster_bytes, free = u.free_clusters * u.cluster_bytes;
        out << format("  %c: NTFS %d.%d \"%s\": %" PRIu64 " bytes, %" PRIu64 " used, %" PRIu64 " free\n", v.letter,
                      u.major, u.minor, u.label.c_str(), bytes, bytes - free, free);
    }
}

}  // namespace

void describe(const Machine& m, std::ostream& out) {
    const SystemConfig& s = m.config().system;
    out << "Machine " << m.folder().string() << "\n";
    out << format("  %s %u.%u.%u %s", platform_name(s.platform), s.major, s.minor, s.build,
                  s.product == Product::server ? "server" : "workstation");
    // Service pack 0 means none, and nothing is printed for it.
    if (s.service_pack) out << ", Service Pack " << s.service_pack;
    out << "; Windows directory " << s.windows_dir << "\n";
    if (!m.config().busy.empty()) out << "  busy volumes: " << m.config().busy << "\n";
    for (const auto& d : m.disks()) describe_disk(m, *d, out);
    if (auto reason = m.pending_restart()) out << "Restart pending: " << *reason << "\n";
    else out << "No restart pending\n";
}

}  // namespace machine
