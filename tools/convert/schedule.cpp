/*
 * Adds a drive's conversion command to the Session Manager's BootExecute list in the registry, or
 * takes it out. Both operations build the same entry text and hand Edit a function that changes
 * the list in memory; Edit reads the list before it and writes it back only if the function
 * reports a change. A list that needs no change counts as success. On failure the result is false
 * and *error says why.
 */
#include "schedule.h"

#include <cctype>
#include <string>
#include <vector>

#include "win32/registry.h"

namespace {

constexpr const char* kKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
// The Session Manager's own bound for the list.
constexpr DWORD kMaxBytes = 16384;

// Ignores case, so an entry written in other letters still counts as the same one.
bool Same(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Reads the list, lets `change` edit it and writes it back.
template <class Change>
bool Edit(Change change, std::string* error) {
    HKEY key = nullptr;
    LONG e = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
    if (e != ERROR_SUCCESS) {
        *error = "the Session Manager's key cannot be opened (error " + std::to_string(e) + ")";
        return false;
    }
    DWORD type = REG_MULTI_SZ, size = 0;
    std::vector<std::string> entries;
    // The first query passes no buffer and only asks for the size; an oversized list becomes an
    // error before anything is allocated.
    e = RegQueryValueExA(key, "BootExecute", nullptr, &type, nullptr, &size);
    if (e == ERROR_SUCCESS && size > kMaxBytes) e = ERROR_MORE_DATA;
    if (e == ERROR_SUCCESS && size) {
        std::vector<char> data(size, '\0');
        e = RegQueryValueExA(key, "BootExecute", nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        // Each string ends with a NUL and an empty string ends the list: "ab\0c\0\0" gives entries
        // at 0 and 3 and stops at 5. The size bound covers data without the closing NUL.
        for (std::size_t at = 0; e == ERROR_SUCCESS && at < size && data[at];) {
            std::size_t n = 0;
            while (at + n < size && data[at + n]) ++n;
            entries.emplace_back(data.data() + at, n);
            at += n + 1;
        }
    } else if (e == ERROR_FILE_NOT_FOUND) {
        // A missing value is an empty list, so the first entry can create it.
        e = ERROR_SUCCESS;
    }
    // After a failed read, change is not called and nothing is written.
    if (e == ERROR_SUCCESS && change(entries)) {
        std::string out;
        for (const std::string& s : entries) out += s + '\0';
        // The extra NUL closes the list; an empty list is written as this one byte.
        out += '\0';
        if (out.size() > kMaxBytes) e = ERROR_MORE_DATA;
        else e = RegSetValueExA(key, "BootExecute", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(out.data()),
                                static_cast<DWORD>(out.size()));
    }
    RegCloseKey(key);
    if (e != ERROR_SUCCESS) *error = "BootExecute cannot be changed (error " + std::to_string(e) + ")";
    return e == ERROR_SUCCESS;
}

}  // namespace

std::string ConversionEntry(char letter) {
    return std::string("autoconv \\??\\") + static_cast<char>(std::toupper(static_cast<unsigned char>(letter))) +
           ": /FS:NTFS";
}

bool ScheduleConversion(char letter, std::string* error) {
    const std::string entry = ConversionEntry(letter);
    return Edit(
        [&](std::vector<std::string>& entries) {
            for (const std::string& s : entries)
                if (Same(s, entry)) return false;
            entries.push_back(entry);
            return true;
        },
        error);
}

bool DropScheduledConversion(char letter, std::string* error) {
    const std::string entry = ConversionEntry(letter);
    return Edit(
        [&](std::vector<std::string>& entries) {
            std::size_t before = entries.size();
            // Removes every matching entry, duplicates included.
            std::erase_if(entries, [&](const std::string& s) { return Same(s, entry); });
            return entries.size() != before;
        },
        error);
}
