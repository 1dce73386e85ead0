/*
 * Runs an mtools program on an image and turns its printed text into entries and attribute bits.
 * run fixes the environment that shapes the output, and parse_mdir relies on the date form and
 * columns that result, so the two have to change together.
 */
#include "mtools.h"

#include <cctype>
#include <sstream>

namespace machine::mtools {
namespace {

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

bool all_digits(const std::string& s) {
    // An empty string must fail, as the loop alone would accept it.
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

ProcessResult run(const std::string& tool, const std::string& image, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {tool, "-i", image};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {},
                       {{"MTOOLSRC", "/dev/null"},
                        {"MTOOLS_SKIP_CHECK", "1"},
                        {"MTOOLS_NO_VFAT", "0"},
                        {"MTOOLS_LOWER_CASE", "0"},
                        {"MTOOLS_DATE_STRING", "yyyy-mm-dd"},
                        {"MTOOLS_TWENTY_FOUR_HOUR_CLOCK", "1"}});
}

// An entry line: "NAME     EXT   <size|<DIR>> yyyy-mm-dd  hh:mm[  long name]".
Listing parse_mdir(const std::string& out) {
    Listing l;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // The short name fills columns 0 to 7 and the extension 9 to 11, with a space between.
        // Lines of another shape, such as headings and totals, are dropped here or by the checks
        // below.
        if (line.size() < 13 || line[8] != ' ') continue;
        std::string name = trim(line.substr(0, 8));
        std::string ext = trim(line.substr(9, 3));
        std::istringstream rest(line.substr(12));
        std::string size, date, time;
        if (!(rest >> size >> date >> time)) continue;
        bool dir = size == "<DIR>";
        // Nineteen digits always fit in 64 bits, so stoull below cannot throw. The date test
        // matches yyyy-mm-dd, which run asks for.
        if ((!dir && (!all_digits(size) || size.size() > 19)) || date.size() != 10 || date[4] != '-' || time.find(':') == std::string::npos)
            continue;
        std::string tail;
        std::getline(rest, tail);
        if (name == "." || name == "..") {
            l.has_dot = l.has_dot || name == ".";
            continue;
        }
        DirEntry e;
        e.short_name = upper(ext.empty() ? name : name + "." + ext);
        // A long name follows the time after two spaces. "README   TXT  1234 2001-02-03  12:30
        // Read me.txt" gives the name "Read me.txt" and the short name README.TXT; without the
        // tail both would be README.TXT.
        e.name = tail.size() > 2 && tail.compare(0, 2, "  ") == 0 ? tail.substr(2)
                 : ext.empty()                                    ? name
                                                                  : name + "." + ext;
        e.directory = dir;
        e.size = dir ? 0 : std::stoull(size);
        l.entries.push_back(e);
    }
    return l;
}

// "  A  SHR     ::/WINNT/UPPER.TXT": flags in the columns before the name.
std::uint8_t parse_mattrib(const std::string& out) {
    size_t name = out.find("::");
    // Cut at "::" because letters in the path would count as flags, like the R in UPPER.TXT.
    std::string flags = out.substr(0, name == std::string::npos ? out.size() : name);
    std::uint8_t a = 0;
    for (char c : flags) {
        if (c == 'A') a |= kAttrArchive;
        if (c == 'S') a |= kAttrSystem;
        if (c == 'H') a |= kAttrHidden;
        if (c == 'R') a |= kAttrReadOnly;
    }
    return a;
}

}  // namespace machine::mtools
