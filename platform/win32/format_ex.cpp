/*
 * Turns a FormatEx call into a request for the FAT or NTFS formatter and reports the outcome
 * through the callback. format() checks the root, media, file system, label and cluster size
 * before a formatter is called, and a refusal writes its reason to the debug output. The
 * formatters return an empty string for success, and their progress reports go to the same
 * callback, whose zero answer is passed back to them.
 */
#include "format_ex.h"

#include "format_fat.h"
#include "format_ntfs.h"
#include "state.h"

#include <cctype>
#include <functional>
#include <string>

namespace win32 {
namespace {

void why(const std::string& text) { OutputDebugStringA(("FormatEx: " + text + "\n").c_str()); }

// The letter of L"X:\".
char root_letter(const WCHAR* root) {
    if (!root || root[1] != u':' || root[2] != u'\\' || root[3] != 0) return 0;
    char16_t c = root[0];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return c >= u'A' && c <= u'Z' ? static_cast<char>(c) : 0;
}

// A null name matches nothing. Characters above 0x7F are turned away before toupper, and a name
// that ends early differs from the ASCII character still expected, so the loop does not run past
// its NUL.
bool same_name(const WCHAR* w, const char* ascii) {
    if (!w) return false;
    for (; *ascii; ++w, ++ascii)
        if (*w > 0x7F || std::toupper(static_cast<int>(*w)) != std::toupper(static_cast<unsigned char>(*ascii)))
            return false;
    return *w == 0;
}

// A FAT volume label: up to 11 characters of those a label may hold,
// upper-cased as FORMAT stores them.
bool fat_label(const WCHAR* w, std::string& out) {
    // A null label counts as an empty one and is accepted.
    out.clear();
    for (; w && *w; ++w) {
        char16_t c = *w;
        if (c > 0x7E || c < 0x20) return false;
        char a = static_cast<char>(std::toupper(static_cast<int>(c)));
        if (std::string_view("*?.,;:/\\|+=<>[]\"").find(a) != std::string_view::npos) return false;
        out += a;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    // The length is taken after trailing spaces are dropped, so padding does not count against the
    // 11 characters.
    return out.size() <= 11;
}

// 0 for the default, else a power of two from 512 to `largest`.
bool cluster_size_ok(DWORD size, DWORD largest) {
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 3000 & 2999
    // leaves 2992 and is refused.
    return size == 0 || (size >= 512 && size <= largest && (size & (size - 1)) == 0);
}

std::function<bool(DWORD)> progress_of(PFMIFSCALLBACK callback) {
    return [callback](DWORD percent) {
        // The callback gets the address of a local copy, so writing through it cannot change the
        // formatter's count.
        DWORD p = percent;
        return callback(FMIFS_PROGRESS, 0, &p) != 0;
    };
}

// An NTFS volume label: up to 32 characters, as FORMAT takes them, in UTF-8
// for the formatter's command line.
bool ntfs_label(const WCHAR* w, std::string& out) {
    out.clear();
    // Counts UTF-16 units, not output bytes, so accented letters do not shorten the limit.
    // Surrogates are refused below, which makes each unit one character and three bytes the
    // longest encoding.
    std::size_t n = 0;
    for (; w && *w; ++w, ++n) {
        char16_t c = *w;
        if (c < 0x20 || (c >= 0xD800 && c < 0xE000)) return false;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // U+00E9 goes this way: its upper bits give 0xC3 and its low six bits 0xA9.
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return n <= 32;
}

bool format_ntfs_volume(char letter, const WCHAR* label, BOOL quick, DWORD cluster_size, PFMIFSCALLBACK callback) {
    NtfsFormatRequest req;
    req.letter = letter;
    if (!ntfs_label(label, req.label)) return why("the label is no NTFS volume label"), false;
    // The engine's formatter makes clusters of up to 8 sectors.
    if (!cluster_size_ok(cluster_size, 4096)) return why("no such cluster size"), false;
    // A cluster size of 0 stays 0 here and asks for the formatter's default; 4096 becomes 8
    // sectors.
    req.cluster_sectors = cluster_size / 512;
    req.test_sectors = !quick;
    req.progress = progress_of(callback);
    std::string failure = format_ntfs(req);
    if (!failure.empty()) return why(failure), false;
    return true;
}

bool format(const WCHAR* root, DWORD media, const WCHAR* file_system, const WCHAR* label, BOOL quick,
            DWORD cluster_size, PFMIFSCALLBACK callback) {
    FatFormatRequest req;
    req.letter = root_letter(root);
    if (!req.letter) return why("no drive root given"), false;
    if (media != FMIFS_HARDDISK) return why("only fixed disks are formatted"), false;
    // NTFS branches off before the label and cluster checks because its limits differ: 32
    // characters and 4096 bytes against 11 characters and 65536 bytes.
    if (same_name(file_system, "NTFS")) return format_ntfs_volume(req.letter, label, quick, cluster_size, callback);
    if (!same_name(file_system, "FAT")) return why("unknown file system"), false;
    if (!fat_label(label, req.label)) return why("the label is no FAT volume label"), false;
    if (!cluster_size_ok(cluster_size, 65536)) return why("no such cluster size"), false;
    req.cluster_sectors = cluster_size / 512;
    req.test_sectors = !quick;
    req.progress = progress_of(callback);
    std::string failure = format_fat(req);
    if (!failure.empty()) return why(failure), false;
    return true;
}

}  // namespace

void FormatEx(const WCHAR* root, DWORD media, const WCHAR* file_system, const WCHAR* label, BOOL quick,
              DWORD cluster_size, PFMIFSCALLBACK callback) {
    if (!callback) return;  // nothing to report to, nothing done
    BOOLEAN ok = format(root, media, file_system, label, quick, cluster_size, callback);
    // Sent for refusals as well as for finished formats, so the caller gets its closing report
    // either way. The flag is a BOOLEAN because the callback reads it through a pointer of that
    // type.
    callback(FMIFS_DONE, 0, &ok);
}

}  // namespace win32
