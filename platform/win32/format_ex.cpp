#include "format_ex.h"

#include "format_fat.h"
#include "state.h"

#include <cctype>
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
    out.clear();
    for (; w && *w; ++w) {
        char16_t c = *w;
        if (c > 0x7E || c < 0x20) return false;
        char a = static_cast<char>(std::toupper(static_cast<int>(c)));
        if (std::string_view("*?.,;:/\\|+=<>[]\"").find(a) != std::string_view::npos) return false;
        out += a;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out.size() <= 11;
}

bool format(const WCHAR* root, DWORD media, const WCHAR* file_system, const WCHAR* label, BOOL quick,
            DWORD cluster_size, PFMIFSCALLBACK callback) {
    FatFormatRequest req;
    req.letter = root_letter(root);
    if (!req.letter) return why("no drive root given"), false;
    if (media != FMIFS_HARDDISK) return why("only fixed disks are formatted"), false;
    if (same_name(file_system, "NTFS")) return why("NTFS is not supported"), false;
    if (!same_name(file_system, "FAT")) return why("unknown file system"), false;
    if (!fat_label(label, req.label)) return why("the label is no FAT volume label"), false;
    if (cluster_size != 0 &&
        (cluster_size < 512 || cluster_size > 65536 || (cluster_size & (cluster_size - 1)) != 0))
        return why("no such cluster size"), false;
    req.cluster_sectors = cluster_size / 512;
    req.test_sectors = !quick;
    req.progress = [callback](DWORD percent) {
        DWORD p = percent;
        return callback(FMIFS_PROGRESS, 0, &p) != 0;
    };
    std::string failure = format_fat(req);
    if (!failure.empty()) return why(failure), false;
    return true;
}

}  // namespace

void FormatEx(const WCHAR* root, DWORD media, const WCHAR* file_system, const WCHAR* label, BOOL quick,
              DWORD cluster_size, PFMIFSCALLBACK callback) {
    if (!callback) return;  // nothing to report to, nothing done
    BOOLEAN ok = format(root, media, file_system, label, quick, cluster_size, callback);
    callback(FMIFS_DONE, 0, &ok);
}

}  // namespace win32
