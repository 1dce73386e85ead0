#include "machine/describe.h"

#include "machine/layout_check.h"
#include "machine/machine.h"

#include <cinttypes>
#include <cstdio>
#include <string>

namespace machine {
namespace {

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

std::string shown_path(const Machine& m, const Disk& d) {
    std::filesystem::path rel = d.path().lexically_relative(m.folder());
    if (!rel.empty() && *rel.begin() != "..") return rel.string();
    return d.path().string();
}

char letter_of(const Machine& m, int disk, const PartitionEntry& e) {
    if (e.container) return 0;
    for (const LetteredVolume& v : m.volumes())
        if (v.disk == disk && v.start == e.start) return v.letter;
    return 0;
}

void describe_disk(const Machine& m, const Disk& d, std::ostream& out) {
    out << "Disk " << d.number() << ": ";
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
    if (!l || !l->has_table) {
        out << "  no partition table\n";
        return;
    }
    out << "  Start        Sectors      Type  Kind      NT device                        Letter\n";
    for (const PartitionEntry& e : l->entries) {
        std::string kind = e.container ? (e.logical ? "link" : "extended") : (e.logical ? "logical" : "primary");
        if (e.bootable) kind += "*";
        std::string dev = e.nt_number ? format("\\Device\\Harddisk%d\\Partition%d", d.number(), e.nt_number) : "";
        char letter = letter_of(m, d.number(), e);
        out << format("  %-12" PRIu64 " %-12" PRIu64 " 0x%02X  %-9s %-32s %s\n", e.start, e.sectors,
                      static_cast<unsigned>(e.type), kind.c_str(), dev.c_str(),
                      letter ? std::string(1, letter).append(":").c_str() : "");
    }
    if (!l->chain_note.empty()) out << "  logical chain ends early: " << l->chain_note << "\n";
    for (const std::string& p : layout_problems(*l, d.sector_count())) out << "  warning: " << p << "\n";
}

}  // namespace

void describe(const Machine& m, std::ostream& out) {
    const SystemConfig& s = m.config().system;
    out << "Machine " << m.folder().string() << "\n";
    out << format("  %s %u.%u.%u %s", platform_name(s.platform), s.major, s.minor, s.build,
                  s.product == Product::server ? "server" : "workstation");
    if (s.service_pack) out << ", Service Pack " << s.service_pack;
    out << "; Windows directory " << s.windows_dir << "\n";
    if (!m.config().busy.empty()) out << "  busy volumes: " << m.config().busy << "\n";
    for (const auto& d : m.disks()) describe_disk(m, *d, out);
    if (auto reason = m.pending_restart()) out << "Restart pending: " << *reason << "\n";
    else out << "No restart pending\n";
}

}  // namespace machine
