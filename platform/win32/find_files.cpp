/*
 * Serves FindFirstFileA, FindNextFileA and FindClose from a snapshot: the first call lists the
 * folder through the loaded machine's file layer, filters it by mask and stores finished records
 * in a Search. The handle given out is the Search's own address, and a set of live addresses
 * decides whether a handle passed back is accepted before it is dereferenced. Set and searches are
 * used under the state's mutex, so a close on another thread cannot slip in between a lookup and
 * the step after it.
 */
#include "win32/find.h"

#include "machine/dos_path.h"
#include "state.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// `next` indexes the record FindNextFileA returns next; FindFirstFileA hands out record 0 itself
// and leaves it at 1.
struct Search {
    std::vector<WIN32_FIND_DATAA> entries;
    std::size_t next = 0;
};

std::set<Search*>& searches() {
    static std::set<Search*> s;
    return s;
}

// A `*` tries the rest of the mask at each tail of the name, the empty one included: `*.ini`
// against ONE.INI recurses with `.ini` until the tail is `.INI`. Any other mask character uses up
// exactly one name character, and both must end together.
bool matches(const char* mask, const char* name) {
    for (; *mask; ++mask, ++name) {
        if (*mask == '*') {
            for (const char* n = name;; ++n) {
                if (matches(mask + 1, n)) return true;
                if (!*n) return false;
            }
        }
        if (!*name) return false;
        const auto up = [](char c) { return std::toupper(static_cast<unsigned char>(c)); };
        if (*mask != '?' && up(*mask) != up(*name)) return false;
    }
    return !*name;
}

WIN32_FIND_DATAA entry(const std::string& name, const std::string& short_name, DWORD attributes, std::uint64_t size) {
    WIN32_FIND_DATAA d{};
    d.dwFileAttributes = attributes;
    d.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    d.nFileSizeLow = static_cast<DWORD>(size);
    std::snprintf(d.cFileName, sizeof d.cFileName, "%s", name.c_str());
    if (short_name != name) std::snprintf(d.cAlternateFileName, sizeof d.cAlternateFileName, "%s", short_name.c_str());
    return d;
}

}  // namespace

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data) {
    if (!pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string text = pattern;
    const std::size_t cut = text.find_last_of("\\/");
    if (cut == std::string::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    const std::string folder = text.substr(0, cut + 1), mask = text.substr(cut + 1);
    machine::DosPath parsed;
    if (std::uint32_t r = machine::parse_dos_path(folder, parsed)) {
        SetLastError(r);
        return INVALID_HANDLE_VALUE;
    }
    // `*.*` has to be taken apart from matches(), which would demand a literal dot and drop a name
    // such as THREE.
    const bool all = mask == "*.*" || mask == "*";
    auto search = std::make_unique<Search>();
    {
        win32::State& s = win32::state();
        std::lock_guard lock(s.mutex);
        machine::Machine* m = win32::machine_of(s);
        if (!m) return INVALID_HANDLE_VALUE;
        std::vector<machine::DirEntry> listed;
        if (machine::FileStatus st = m->files().list_directory(folder, listed); !st.ok()) {
            SetLastError(st.code);
            return INVALID_HANDLE_VALUE;
        }
        // An empty part list means the root, which has no dot entries. A narrower mask such as
        // `*.ini` leaves them out too.
        if (!parsed.parts.empty() && (all || matches(mask.c_str(), ".")))
            for (const char* dot : {".", ".."}) search->entries.push_back(entry(dot, dot, FILE_ATTRIBUTE_DIRECTORY, 0));
        for (const machine::DirEntry& e : listed) {
            const bool wanted = all || matches(mask.c_str(), e.name.c_str()) || matches(mask.c_str(), e.short_name.c_str());
            if (!wanted) continue;
            std::uint8_t a = 0;
            if (machine::FileStatus st = m->files().get_attributes(folder + e.name, a); !st.ok()) {
                SetLastError(st.code);
                return INVALID_HANDLE_VALUE;
            }
            DWORD attributes = a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE);
            if (e.directory) attributes |= FILE_ATTRIBUTE_DIRECTORY;
            // FILE_ATTRIBUTE_NORMAL is valid only when no other attribute is set, so it stands in
            // for zero.
            if (!attributes) attributes = FILE_ATTRIBUTE_NORMAL;
            search->entries.push_back(entry(e.name, e.short_name, attributes, e.size));
        }
        if (search->entries.empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        *data = search->entries[0];
        search->next = 1;
        // The set holds plain pointers and owns nothing. The unique_ptr keeps ownership until
        // release() passes it to the caller, who ends it with FindClose.
        searches().insert(search.get());
    }
    SetLastError(ERROR_SUCCESS);
    return search.release();
}

BOOL FindNextFileA(HANDLE h, WIN32_FIND_DATAA* data) {
    win32::State& s = win32::state();
    std::lock_guard lock(s.mutex);
    auto* search = static_cast<Search*>(h);
    // The lookup compares the address alone, so a handle that was closed or never issued is
    // refused without reading memory through it.
    if (!searches().count(search)) return win32::fail(ERROR_INVALID_HANDLE);
    if (!data) return win32::fail(ERROR_INVALID_PARAMETER);
    if (search->next >= search->entries.size()) return win32::fail(ERROR_NO_MORE_FILES);
    *data = search->entries[search->next++];
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL FindClose(HANDLE h) {
    win32::State& s = win32::state();
    std::lock_guard lock(s.mutex);
    auto* search = static_cast<Search*>(h);
    if (!searches().erase(search)) return win32::fail(ERROR_INVALID_HANDLE);
    delete search;
    return TRUE;
}

namespace win32 {

void ResetFindForTests() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (Search* search : searches()) delete search;
    searches().clear();
}

}  // namespace win32
