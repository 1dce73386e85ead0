/*
 * Reads machine.ini into a MachineConfig and refuses unknown sections and keys, repeats and bad
 * values. load_machine_config reads the file and parse_machine_ini hands its text to Parser, whose
 * run walks the items in file order and passes each key to the handler of the current section. A
 * handler stores the value or calls fail, which throws a MachineError with file name and line.
 * Checks that need more than one item, such as a fault naming a disk, wait until the walk is over,
 * so sections may come in any order.
 */
#include "machine/config.h"

#include "ini_reader.h"
#include "machine/error.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

namespace machine {
namespace {

// Keeps only the file name for messages and the folder for relative disk paths; run builds the
// result and lends its parts to the handlers.
class Parser {
public:
    Parser(std::string file, std::filesystem::path folder) : file_(std::move(file)), folder_(std::move(folder)) {}

    MachineConfig run(const std::string& text);

private:
    [[noreturn]] void fail(int line, const std::string& what) const {
        throw MachineError(file_ + ":" + std::to_string(line) + ": " + what);
    }

    std::uint64_t number(const IniItem& it, std::uint64_t max) const { return number_text(it, it.value, max); }
    std::uint64_t number_text(const IniItem& it, const std::string& text, std::uint64_t max) const;
    bool flag(const IniItem& it) const;

    void system_key(const IniItem& it, SystemConfig& sys);
    void disk_key(const IniItem& it, DiskConfig& d);
    void volumes_key(const IniItem& it, MachineConfig& m);
    void fault_key(const IniItem& it, MachineConfig& m);
    void power_key(const IniItem& it, PowerConfig& p);
    ClockConfig clock(const IniItem& it) const;
    std::string dos_dir(const IniItem& it) const;

    std::string file_;
    std::filesystem::path folder_;
};

// Reads text as decimal, or as hex after 0x, and fails above max. The text may be just a part of
// the item's value; the item supplies line and key for the message. A leading zero does not mean
// octal, so 010 is 10. A sign, a space or an empty text is refused.
std::uint64_t Parser::number_text(const IniItem& it, const std::string& text, std::uint64_t max) const {
    std::string digits = text;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits = digits.substr(2);
    }
    bool ok = !digits.empty();
    std::uint64_t v = 0;
    for (char c : digits) {
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
                    ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                    : -1;
        // Tests v * base + d <= max without overflowing. With max 255, v = 25 and d = 6 the bound
        // is 249 / 10 = 24, so 256 is refused, while d = 5 gives 25 and passes. max must be at
        // least 15, or max - d could wrap; the smallest one passed here is 31.
        if (d < 0 || v > (max - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
            ok = false;
            break;
        }
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    if (!ok) fail(it.line, "bad number '" + text + "' for " + it.name + " (0 to " + std::to_string(max) + ")");
    return v;
}

bool Parser::flag(const IniItem& it) const {
    if (it.value == "0") return false;
    if (it.value == "1") return true;
    fail(it.line, "bad value '" + it.value + "' for " + it.name + " (0 or 1)");
}

std::string Parser::dos_dir(const IniItem& it) const {
    // C: alone is accepted; if more follows, it must start with a backslash, so C:WINNT is
    // refused.
    if (dos_path_letter(it.value) == 0 || (it.value.size() > 2 && it.value[2] != '\\'))
        fail(it.line, "bad value '" + it.value + "' for " + it.name + " (a path such as C:\\WINNT)");
    return it.value;
}

ClockConfig Parser::clock(const IniItem& it) const {
    ClockConfig c;
    if (to_lower(it.value) == "real") return c;
    auto bad = [&]() {
        fail(it.line, "bad clock '" + it.value + "' (real, or YYYY-MM-DD HH:MM:SS with an optional xN)");
    };
    int y, mo, d, h, mi, s;
    char tail[32] = {0};
    int n = std::sscanf(it.value.c_str(), "%4d-%2d-%2d %2d:%2d:%2d %31s", &y, &mo, &d, &h, &mi, &s, tail);
    // A two-character field can hold a minus sign, so the lower bounds are needed too. Month and
    // day are left to ymd.ok() below, which also knows month lengths and leap years.
    if (n < 6 || y < 1980 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) bad();
    std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                    std::chrono::day{static_cast<unsigned>(d)}};
    if (!ymd.ok()) bad();
    c.real = false;
    // Days since 1970 in seconds plus the time of day, with no time zone applied; the LL makes the
    // product 64-bit. 1999-12-31 is day 10956, so 23:59:00 on it gives 946684740.
    c.start_unix = std::chrono::sys_days{ymd}.time_since_epoch().count() * 86400LL + h * 3600 + mi * 60 + s;
    if (n == 7) {
        std::string t = tail;
        if (t.size() < 2 || (t[0] != 'x' && t[0] != 'X')) bad();
        std::uint64_t speed = number_text(it, t.substr(1), 1000000);
        // Clock stands still at speed 0, but the file cannot ask for that.
        if (speed == 0) bad();
        c.speed = static_cast<std::uint32_t>(speed);
        // Anything after the factor is not a clock.
        size_t at = it.value.find(t);
        // %31s stops at a space or after 31 characters, so text behind the factor shows up as a
        // mismatch in length.
        if (at + t.size() != it.value.size()) bad();
    }
    return c;
}

void Parser::system_key(const IniItem& it, SystemConfig& sys) {
    const std::string& k = it.name;
    const std::string v = to_lower(it.value);
    if (k == "version") {
        unsigned a, b, c;
        char extra;
        // extra catches trailing text: 4.0.1381 fills three fields, 4.0.1381a fills four and is
        // refused. A field of -1 wraps to a huge number and fails its range check.
        if (std::sscanf(it.value.c_str(), "%u.%u.%u%c", &a, &b, &c, &extra) != 3 || a > 255 || b > 255 || c > 65535)
            fail(it.line, "bad version '" + it.value + "' (major.minor.build)");
        sys.major = a;
        sys.minor = b;
        sys.build = c;
    } else if (k == "platform") {
        if (v == "nt") sys.platform = Platform::nt;
        else if (v == "win95") sys.platform = Platform::win95;
        else if (v == "win98") sys.platform = Platform::win98;
        else fail(it.line, "bad platform '" + it.value + "' (nt, win95 or win98)");
    } else if (k == "product") {
        if (v == "server") sys.product = Product::server;
        else if (v == "workstation") sys.product = Product::workstation;
        else fail(it.line, "bad product '" + it.value + "' (server or workstation)");
    } else if (k == "service_pack") {
        sys.service_pack = static_cast<std::uint32_t>(number(it, 99));
    } else if (k == "admin") {
        sys.admin = flag(it);
    } else if (k == "sessions") {
        sys.sessions = static_cast<std::uint32_t>(number(it, 65535));
    } else if (k == "disk_administrator") {
        sys.disk_administrator = flag(it);
    } else if (k == "windows_dir") {
        sys.windows_dir = dos_dir(it);
    } else if (k == "program_dir") {
        sys.program_dir = dos_dir(it);
    } else if (k == "clock") {
        sys.clock = clock(it);
    } else {
        fail(it.line, "unknown key '" + k + "' in [system]");
    }
}

void Parser::disk_key(const IniItem& it, DiskConfig& d) {
    const std::string& k = it.name;
    const std::string v = to_lower(it.value);
    if (k == "path") {
        if (it.value.empty()) fail(it.line, "empty path");
        std::filesystem::path p = it.value;
        // A relative path is taken from the machine folder.
        d.path = p.is_absolute() ? p : folder_ / p;
        d.path_line = it.line;
    } else if (k == "media") {
        if (v == "fixed") d.media = Media::fixed;
        else if (v == "removable") d.media = Media::removable;
        else if (v == "absent") d.media = Media::absent;
        else fail(it.line, "bad media '" + it.value + "' (fixed, removable or absent)");
    } else if (k == "geometry") {
        if (v == "auto") {
            d.auto_geometry = true;
            return;
        }
        std::vector<std::string> parts;
        std::stringstream ss(it.value);
        std::string part;
        while (std::getline(ss, part, ',')) {
            // Blanks around a part are dropped, so "615, 4, 17" works; a blank part becomes an
            // empty text, which number_text refuses.
            size_t b = part.find_first_not_of(" \t"), e = part.find_last_not_of(" \t");
            parts.push_back(b == std::string::npos ? "" : part.substr(b, e - b + 1));
        }
        if (parts.size() != 3) fail(it.line, "bad geometry '" + it.value + "' (auto, or C,H,S)");
        constexpr std::uint64_t u32max = std::numeric_limits<std::uint32_t>::max();
        d.geometry.cylinders = number_text(it, parts[0], std::numeric_limits<std::int64_t>::max());
        d.geometry.heads = static_cast<std::uint32_t>(number_text(it, parts[1], u32max));
        d.geometry.sectors_per_track = static_cast<std::uint32_t>(number_text(it, parts[2], u32max));
        if (d.geometry.cylinders == 0 || d.geometry.heads == 0 || d.geometry.sectors_per_track == 0)
            fail(it.line, "bad geometry '" + it.value + "' (no part may be 0)");
        d.auto_geometry = false;
    } else if (k == "bios") {
        d.bios = static_cast<std::uint8_t>(number(it, 255));
    } else if (k == "read_only") {
        d.read_only = flag(it);
    } else {
        fail(it.line, "unknown key '" + k + "' in [disk" + std::to_string(d.number) + "]");
    }
}

// Letters may be split by spaces, commas or both: "a:,b C" gives ABC. Empty items are skipped and
// repeated letters are kept.
void Parser::volumes_key(const IniItem& it, MachineConfig& m) {
    if (it.name != "busy") fail(it.line, "unknown key '" + it.name + "' in [volumes]");
    // The key replaces whatever list the config started with, so an empty value leaves no letter
    // busy.
    m.busy.clear();
    std::string token;
    std::stringstream ss(it.value);
    while (ss >> token) {
        std::stringstream parts(token);
        std::string one;
        while (std::getline(parts, one, ',')) {
            if (one.empty()) continue;
            bool letter = std::isalpha(static_cast<unsigned char>(one[0])) &&
                          (one.size() == 1 || (one.size() == 2 && one[1] == ':'));
            if (!letter) fail(it.line, "bad drive letter '" + one + "' in busy");
            m.busy += static_cast<char>(std::toupper(static_cast<unsigned char>(one[0])));
        }
    }
}

void Parser::fault_key(const IniItem& it, MachineConfig& m) {
    // diskN.read.SECTOR, diskN.write.FIRST-LAST, diskN.short.SECTOR, diskN.flush.N
    auto bad = [&]() {
        fail(it.line, "bad fault '" + it.name + "' (diskN.read|write|short.SECTOR or .FIRST-LAST, diskN.flush.N)");
    };
    size_t dot1 = it.name.find('.');
    size_t dot2 = dot1 == std::string::npos ? dot1 : it.name.find('.', dot1 + 1);
    if (dot2 == std::string::npos || it.name.compare(0, 4, "disk") != 0) bad();
    // disk0.read.100-199 splits into 0, read and 100-199. The name is known to start with disk by
    // now, so its first dot is at 4 or later and dot1 - 4 cannot wrap.
    std::string disk = it.name.substr(4, dot1 - 4);
    std::string kind = it.name.substr(dot1 + 1, dot2 - dot1 - 1);
    std::string range = it.name.substr(dot2 + 1);
    if (disk.empty() || disk.find_first_not_of("0123456789") != std::string::npos || range.empty()) bad();
    Fault f;
    f.line = it.line;
    f.disk = static_cast<int>(number_text(it, disk, 31));
    if (kind == "read") f.kind = FaultKind::read;
    else if (kind == "write") f.kind = FaultKind::write;
    else if (kind == "short") f.kind = FaultKind::short_transfer;
    else if (kind == "flush") f.kind = FaultKind::flush;
    else bad();
    size_t dash = range.find('-');
    constexpr std::uint64_t max_sector = std::numeric_limits<std::int64_t>::max();
    // Without a dash substr takes the whole range and last equals first, which makes a single
    // sector.
    f.first = number_text(it, range.substr(0, dash), max_sector);
    f.last = dash == std::string::npos ? f.first : number_text(it, range.substr(dash + 1), max_sector);
    if (f.last < f.first || (f.kind == FaultKind::flush && f.first == 0)) bad();
    if (f.kind == FaultKind::short_transfer) {
        // A short transfer takes no error code from the file, so its value is only a switch.
        if (it.value != "1") fail(it.line, "bad value '" + it.value + "' for a short fault (1)");
    } else {
        f.code = static_cast<std::uint32_t>(number(it, std::numeric_limits<std::uint32_t>::max()));
        // Zero is the system's code for success.
        if (f.code == 0) fail(it.line, "a fault needs a non-zero system error");
    }
    m.faults.add(f);
}

void Parser::power_key(const IniItem& it, PowerConfig& p) {
    if (it.name == "cut") {
        p.cut = number(it, std::numeric_limits<std::int64_t>::max());
        if (p.cut == 0) fail(it.line, "cut counts writes from 1");
    } else if (it.name == "torn") {
        p.torn = static_cast<std::uint32_t>(number(it, std::numeric_limits<std::uint32_t>::max()));
    } else if (it.name == "cache") {
        std::string v = to_lower(it.value);
        if (v == "reorder") p.reorder = true;
        else if (v == "write_through") p.reorder = false;
        else fail(it.line, "bad cache '" + it.value + "' (write_through or reorder)");
    } else if (it.name == "log") {
        p.log = flag(it);
    } else if (it.name == "files") {
        std::string v = to_lower(it.value);
        if (v == "sectors") p.file_sectors = true;
        else if (v == "whole") p.file_sectors = false;
        else fail(it.line, "bad files '" + it.value + "' (whole or sectors)");
    } else {
        fail(it.line, "unknown key '" + it.name + "' in [power]");
    }
}

MachineConfig Parser::run(const std::string& text) {
    MachineConfig m;
    m.folder = folder_;
    m.ini_path = file_;
    std::set<std::string> sections_seen;
    // Holds section/key, so two sections may share a key name but neither may repeat it.
    std::set<std::string> keys_seen;
    std::string section;
    // Points at the newest element of m.disks while a disk section is open. push_back may move the
    // elements, but the pointer is set again right after it and no older one is kept.
    DiskConfig* disk = nullptr;
    for (const IniItem& it : read_ini(text, file_)) {
        if (it.section) {
            if (!sections_seen.insert(it.name).second) fail(it.line, "repeated section [" + it.name + "]");
            section = it.name;
            disk = nullptr;
            if (section.compare(0, 4, "disk") == 0 && section.size() > 4) {
                std::string digits = section.substr(4);
                // Only the plain spelling passes: disk05 is refused because its number prints as
                // 5, so one disk cannot slip past the repeat check under two names. The length
                // test comes before atoi to keep the number in range.
                bool ok = digits.find_first_not_of("0123456789") == std::string::npos && digits.size() <= 2 &&
                          std::to_string(std::atoi(digits.c_str())) == digits && std::atoi(digits.c_str()) <= 31;
                if (!ok) fail(it.line, "bad disk section [" + section + "] (disk0 to disk31)");
                DiskConfig d;
                d.number = std::atoi(digits.c_str());
                // The default, from 0x80 for disk0 to 0x9F for disk31; a bios key overrides it.
                d.bios = static_cast<std::uint8_t>(0x80 + d.number);
                d.line = it.line;
                m.disks.push_back(d);
                disk = &m.disks.back();
            } else if (section == "power") {
                // The section alone arms it, even without any keys.
                m.power.armed = true;
            } else if (section != "system" && section != "volumes" && section != "faults") {
                fail(it.line, "unknown section [" + section + "]");
            }
            continue;
        }
        if (section.empty()) fail(it.line, "key '" + it.name + "' outside any section");
        if (!keys_seen.insert(section + "/" + it.name).second) fail(it.line, "repeated key '" + it.name + "'");
        // Section names were checked on entry, so the last branch can only be a disk section, with
        // disk set.
        if (section == "system") system_key(it, m.system);
        else if (section == "volumes") volumes_key(it, m);
        else if (section == "faults") fault_key(it, m);
        else if (section == "power") power_key(it, m.power);
        else disk_key(it, *disk);
    }
    // Only now are all keys of a disk known, since media may come after path or be left out. An
    // absent disk needs no path.
    for (const DiskConfig& d : m.disks) {
        if (d.media != Media::absent && d.path.empty())
            fail(d.line, "[disk" + std::to_string(d.number) + "] has no path");
    }
    for (const Fault& f : m.faults.faults()) {
        if (!m.disk(f.disk)) fail(f.line, "fault for disk" + std::to_string(f.disk) + ", which has no section");
    }
    // Makes the result independent of the section order in the file. Faults name disks by number,
    // not by position, so sorting does not upset them.
    std::sort(m.disks.begin(), m.disks.end(),
              [](const DiskConfig& a, const DiskConfig& b) { return a.number < b.number; });
    return m;
}

}  // namespace

// The pointer leads into disks and may dangle once that vector changes; null means there is no
// such disk.
const DiskConfig* MachineConfig::disk(int number) const {
    for (const DiskConfig& d : disks)
        if (d.number == number) return &d;
    return nullptr;
}

MachineConfig parse_machine_ini(const std::string& text, const std::filesystem::path& ini_path,
                                const std::filesystem::path& folder) {
    return Parser(ini_path.string(), folder).run(text);
}

MachineConfig load_machine_config(const std::filesystem::path& folder) {
    std::filesystem::path ini = folder / "machine.ini";
    std::ifstream f(ini, std::ios::binary);
    if (!f) throw MachineError(ini.string() + ": cannot be read (no machine here?)");
    std::stringstream ss;
    // An empty file sets failbit on ss, but str() still gives the empty text.
    ss << f.rdbuf();
    return parse_machine_ini(ss.str(), ini, folder);
}

std::filesystem::path machine_folder() {
    const char* env = std::getenv("NTSIM_MACHINE");
    // A variable set to nothing counts as unset; the fallback is relative to the current
    // directory.
    if (env && *env) return env;
    return "machine";
}

// Looks only at the first two characters and returns the letter in upper case, or 0. What follows
// the colon is for the caller to check, as dos_dir does.
char dos_path_letter(const std::string& path) {
    if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0]))) return 0;
    return static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
}

}  // namespace machine
