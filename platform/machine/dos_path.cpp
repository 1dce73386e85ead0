/*
 * Turns an absolute DOS path into a letter and a list of plain components, and such a list into
 * the path form mtools takes. Dots are resolved while parsing, so C:\a\.\b\..\c gives a and c,
 * then ::/a/c.
 */
#include "machine/dos_path.h"

#include "machine/config.h"
#include "machine/error.h"

#include <cstring>

namespace machine {

std::uint32_t parse_dos_path(const std::string& text, DosPath& out) {
    out = {};
    char letter = dos_path_letter(text);
    if (letter == 0 || text.size() < 3 || (text[2] != '\\' && text[2] != '/')) return code::invalid_name;
    out.letter = letter;
    std::string part;
    // Ends one component. Empty ones are dropped, so doubled and trailing separators do no harm,
    // and .. above the root fails instead of stopping there.
    auto flush = [&]() -> std::uint32_t {
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            if (out.parts.empty()) return code::path_not_found;
            out.parts.pop_back();
        } else {
            out.parts.push_back(part);
        }
        part.clear();
        return code::ok;
    };
    for (size_t i = 3; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' || c == '/') {
            if (std::uint32_t r = flush()) return r;
            continue;
        }
        // [ and ] are legal on NT but are patterns to mtools, which would then
        // act on whatever files they match.
        if (static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"|?*[]", c)) return code::invalid_name;
        part += c;
    }
    // The last component has no separator after it to end it.
    return flush();
}

std::string mtools_path(const DosPath& p) {
    std::string s = "::";
    for (const auto& part : p.parts) s += "/" + part;
    if (p.parts.empty()) s += "/";
    return s;
}

}  // namespace machine
