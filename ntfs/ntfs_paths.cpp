// Backslash-separated UTF-16 paths inside a volume.
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_helpers.h"

u32 ntfsStrLen16(const char16_t* s) {
    // A null pointer counts as an empty string.
    u32 n = 0;
    while (s && s[n]) ++n;
    return n;
}

// Splits the path in place at its last separator: "a\b\c" becomes "a\b" with *last at "c". Without
// a separator neither the path nor *last is touched.
int ParseLastItem(char16_t* path, u16 separator, char16_t** last) {
    char16_t* found = nullptr;
    for (char16_t* p = path; *p; ++p)
        if (*p == separator) found = p;
    if (!found) return NTFS_NO_SEPARATOR;
    *found = 0;
    *last = found + 1;
    return KX_OK;
}

// Copies an item only when a separator follows it. The final item of a path is therefore reported
// as NTFS_NO_SEPARATOR with the buffer and *rest unchanged, and the caller reads it from the path
// itself.
int CopyFirstItem(const char16_t* path, u16 separator, const char16_t** rest, char16_t* buffer, u32 size) {
    const char16_t* p = path;
    while (*p && *p != separator) ++p;
    u32 length = static_cast<u32>(p - path);
    if (!*p) return length ? NTFS_NO_SEPARATOR : NTFS_EMPTY_ITEM;
    if (!length) return NTFS_EMPTY_ITEM;
    if (size < length + 1) return NTFS_ITEM_TOO_LONG;
    for (u32 i = 0; i < length; ++i) buffer[i] = path[i];
    buffer[length] = 0;
    *rest = p + 1;
    return KX_OK;
}

int ValidFileOrDirName(const char16_t* name) {
    u32 n = ntfsStrLen16(name);
    if (n < 1 || n > 255) return 0;
    for (u32 i = 0; i < n; ++i) {
        char16_t c = name[i];
        if ((c >= 1 && c <= 31) || c == u'\\' || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|')
            return 0;
    }
    return 1;
}

int ValidPathAndFile(const char16_t* path) {
    u32 n = ntfsStrLen16(path);
    // One leading backslash is allowed. A lone "\" is not stripped, so the next test rejects it as
    // a trailing one.
    if (n > 1 && path[0] == u'\\') ++path, --n;
    if (n == 0 || path[n - 1] == u'\\') return 0;
    // Room for 255 characters and the terminator; a longer item makes CopyFirstItem fail, and with
    // it the path.
    char16_t item[256];
    const char16_t* p = path;
    for (;;) {
        const char16_t* rest = nullptr;
        int r = CopyFirstItem(p, u'\\', &rest, item, 256);
        if (r == NTFS_NO_SEPARATOR) {
            u32 len = ntfsStrLen16(p);
            if (len > 255) return 0;
            return ValidFileOrDirName(p);
        }
        // Two backslashes in a row end here as an empty item.
        if (r != KX_OK) return 0;
        if (!ValidFileOrDirName(item)) return 0;
        p = rest;
    }
}
