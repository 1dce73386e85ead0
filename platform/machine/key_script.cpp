/*
 * Reads a key script whole as raw bytes, or says through why, which must not be null, what
 * prevented it.
 */
#include "machine/key_script.h"

#include <fstream>

namespace machine {

std::optional<std::string> read_key_script(const std::filesystem::path& path, std::string* why) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        *why = "cannot be read";
        return std::nullopt;
    }
    // One byte over the limit is asked for, so a file that is too long shows without measuring it
    // first.
    std::string text(kKeyScriptMax + 1, '\0');
    f.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets eof and fail but not bad.
    if (f.bad()) {
        *why = "cannot be read";
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(f.gcount()));
    if (text.size() > kKeyScriptMax) {
        *why = "is longer than " + std::to_string(kKeyScriptMax / 1024) + " KiB";
        return std::nullopt;
    }
    return text;
}

}  // namespace machine
