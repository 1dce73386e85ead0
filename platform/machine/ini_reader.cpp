/*
 * Splits ini text in one pass into a flat list of section headers and key/value items. The items
 * keep the order of the text, and a key carries no section name, so it belongs to the last header
 * item before it. Section and key names are lowered, while values keep their case. The first bad
 * line throws, and nothing gathered so far is returned.
 */
#include "ini_reader.h"

#include "machine/error.h"

#include <cctype>

namespace machine {
namespace {

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

}  // namespace

std::string to_lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<IniItem> read_ini(const std::string& text, const std::string& file) {
    std::vector<IniItem> items;
    size_t pos = 0;
    int line_no = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        // A last line without a newline runs to the end of the text, and pos then lands one past
        // the size, which ends the loop.
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++line_no;
        // The first semicolon cuts the line wherever it stands, quotes included, so no value can
        // hold one.
        size_t semi = line.find(';');
        if (semi != std::string::npos) line.resize(semi);
        line = trim(line);
        if (line.empty()) continue;
        auto fail = [&](const std::string& what) {
            throw MachineError(file + ":" + std::to_string(line_no) + ": " + what);
        };
        IniItem item;
        item.line = line_no;
        if (line.front() == '[') {
            if (line.back() != ']') fail("section header without ']'");
            item.section = true;
            // The first and last characters differ here, so the line has at least two and the
            // subtraction cannot wrap; "[]" gives an empty name.
            item.name = to_lower(trim(line.substr(1, line.size() - 2)));
            if (item.name.empty()) fail("empty section name");
        } else {
            // Only the first equals sign splits: "a = b=c" gives the value "b=c".
            size_t eq = line.find('=');
            if (eq == std::string::npos) fail("expected 'key = value' or '[section]': " + line);
            item.name = to_lower(trim(line.substr(0, eq)));
            item.value = trim(line.substr(eq + 1));
            if (item.name.empty()) fail("missing key before '='");
        }
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace machine
