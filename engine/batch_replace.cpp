// The batch file on its volume is replaced, never rewritten in place: a file
// cut short by a failed write could still parse and run a shortened list.
#include <cstring>
#include <vector>

#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/kxfile.h"
#include "engine/batch_file.h"
#include "win32/movefile.h"
#include "win32/win32.h"

// A failure sticks: later calls write nothing more, so kxWriteBatchFile notices it even if the
// callback ignored a result.
KXRESULT KXBatchStreamFile::Write(const char* text, u32 length) {
    if (failed_ || kxFileWrite(stream_, text, length) != length) failed_ = true;
    return failed_ ? KX_ERR_BATCH_WRITE : KX_OK;
}

bool kxBatchTempName(const char* path, char* out, u32 size) {
    if (!path) return false;
    std::size_t len = std::strlen(path);
    const char* slash = std::strrchr(path, '\\');
    const char* name = slash ? slash + 1 : path;
    // The 5 covers the four characters of the new extension and the null, all needed when the name
    // has no extension to replace.
    if (!*name || len + 5 > size) return false;
    // The search starts at the name, so a dot in a directory is not taken for an extension.
    const char* dot = std::strrchr(name, '.');
    std::size_t keep = dot ? static_cast<std::size_t>(dot - path) : len;
    std::memcpy(out, path, keep);
    std::memcpy(out + keep, ".$$$", 5);
    // A path that already has this extension is refused, because the temporary file would be the
    // target itself.
    return std::strcmp(out, path) != 0;
}

KXRESULT kxFileReplace(const char* from, const char* to) {
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return KX_OK;
    return kxConvertOsErr(GetLastError());
}

KXRESULT kxWriteBatchFile(const char* path, const std::function<KXRESULT(KXBatchFile*)>& write) {
    // A null path gets a single byte, which is never written, as kxBatchTempName refuses the path
    // first.
    std::vector<char> temp(path ? std::strlen(path) + 5 : 1);
    if (!kxBatchTempName(path, temp.data(), static_cast<u32>(temp.size()))) return KX_ERR_BATCH_CREATE;
    KXSTREAM* stream = kxFileOpen(temp.data(), "wb");
    if (!stream) return KX_ERR_BATCH_CREATE;
    KXBatchStreamFile file(stream);
    KXRESULT r = write(&file);
    if (r == KX_OK && file.Failed()) r = KX_ERR_BATCH_WRITE;
    // The data reach the volume on close, so a failed close is a failed write.
    if (kxFileClose(stream) != 0 && r == KX_OK) r = KX_ERR_BATCH_WRITE;
    if (r == KX_OK) {
        KXRESULT moved = kxFileReplace(temp.data(), path);
        if (moved != KX_OK) {
            dprintf("\nkxWriteBatchFile: %s could not replace %s (kxRet == %lu)", temp.data(), path,
                    static_cast<unsigned long>(moved));
            r = KX_ERR_BATCH_CREATE;
        }
    }
    // On failure the target keeps its old content and only the temporary file goes.
    if (r != KX_OK) DeleteFileA(temp.data());
    return r;
}

KXRESULT kxPrependBatchFile(const char* path, const char* text, u32 length) {
    KXSTREAM* in = path ? kxFileOpen(path, "rb") : nullptr;
    if (!in) return KX_ERR_FILE_OPEN;
    std::vector<char> content;
    char buf[4096];
    bool failed = false;
    for (;;) {
        u32 got = kxFileRead(in, buf, sizeof buf);
        content.insert(content.end(), buf, buf + got);
        // A short read means the end or an error, and only the stream's error state tells which.
        // Without the check, a partly read file would replace the whole one.
        if (got < sizeof buf) {
            failed = kxStreamError(in) != 0;
            break;
        }
    }
    // Closed before the replacement, since Windows can refuse to replace a file that is still
    // open. The old content is in memory by now.
    kxFileClose(in);
    if (failed) return KX_ERR_FILE_READ;
    return kxWriteBatchFile(path, [&](KXBatchFile* file) -> KXRESULT {
        if (KXRESULT r = file->Write(text, length)) return r;
        return content.empty() ? KX_OK : file->Write(content.data(), static_cast<u32>(content.size()));
    });
}
