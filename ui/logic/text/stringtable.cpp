/*
 * Serves the program's texts by id. The sparse entries are spread once into an array with one slot
 * per id, so a lookup is a plain index, and unused slots hold "" so that callers never get a null
 * pointer.
 */
#include "uitext/strings.h"

#include <array>
#include <strings.h>

#include "strings_data.h"

namespace {

const std::array<const char*, STRING_COUNT>& Table() {
    // Built on the first call and kept for the whole run; the pointers handed out therefore stay
    // valid.
    static const std::array<const char*, STRING_COUNT> table = [] {
        std::array<const char*, STRING_COUNT> t{};
        t.fill("");
        for (std::size_t i = 0; i < strings_data::kEntryCount; ++i) {
            const strings_data::StringEntry& e = strings_data::kEntries[i];
            if (e.id > 0 && e.id < STRING_COUNT) t[static_cast<std::size_t>(e.id)] = e.text;
        }
        return t;
    }();
    return table;
}

}  // namespace

const char* GetStringText(int id) {
    if (id < 0 || id >= STRING_COUNT) return "";
    return Table()[static_cast<std::size_t>(id)];
}

std::string GetString(int id) { return GetStringText(id); }

// A null text becomes an empty string, since std::string must not be built from null.
std::string MakeString(const char* text) { return text ? std::string(text) : std::string(); }

int CountDumpSwitches(const std::vector<std::string>& args) {
    int n = 0;
    for (const std::string& a : args)
        if (strcasecmp(a.c_str(), "/EMSG") == 0) ++n;
    return n;
}
