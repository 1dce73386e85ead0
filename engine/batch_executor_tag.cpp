// The processed mark in front of the batch file. The windowed program
// replaces the file as a whole (temporary file and rename), never rewriting
// it in place, so a failed write leaves the old content. At boot time the
// Windows partition is quarantined and the system cannot write to it: the
// file is rewritten in place through the engine's own file system code.
#include <cstring>
#include <vector>

#include "core/kxdebug.h"
#include "core/kxfile.h"
#include "core/ntlayer.h"
#include "engine/batch_executor.h"
#include "engine/enapi.h"

namespace {

// The whole file, or false when it cannot be opened (*code 301) or read.
bool ReadWhole(const char* path, std::vector<char>* out, KXRESULT* code) {
    KXSTREAM* in = kxFileOpen(path, "rb");
    if (!in) {
        *code = KX_ERR_FILE_OPEN;
        return false;
    }
    char buf[4096];
    bool ok = true;
    for (;;) {
        u32 got = kxFileRead(in, buf, sizeof buf);
        out->insert(out->end(), buf, buf + got);
        if (got < sizeof buf) {
            ok = kxStreamError(in) == 0;
            break;
        }
    }
    kxFileClose(in);
    if (!ok) *code = KX_ERR_FILE_READ;
    return ok;
}

// The length of the running mark that stands first in content, or 0.
std::size_t RunningMarkLength(const std::vector<char>& content) {
    KXBatchLine mark;
    kxBatchTagLine(&mark, BATCH_RUNNING_MESSAGE);
    std::size_t n = mark.Length();
    if (content.size() < n || std::memcmp(content.data(), mark.Text(), n) != 0) return 0;
    return n;
}

// Larger than any batch file the builder writes; a bigger one is not one.
constexpr u64 kMaxBatchFile = 16u << 20;

KXRESULT ReadWholeOn(partition_info_tag* pi, const char* path, std::vector<char>* out) {
    FILE_BASE* f = kxFileOpen(path, KXF_MODE_ENGINE_IO | KXF_MODE_READ, pi, nullptr);
    if (!f) return KX_ERR_FILE_OPEN;
    u64 size = 0;
    KXRESULT r = static_cast<KXRESULT>(kxFileSize(f, &size));
    if (r == KX_OK && size > kMaxBatchFile) r = KX_ERR_FILE_READ;
    if (r == KX_OK) {
        out->resize(static_cast<std::size_t>(size));
        u32 got = 0;
        r = static_cast<KXRESULT>(kxFileRead(f, out->data(), static_cast<u32>(size), &got));
        if (r == KX_OK && got != size) r = KX_ERR_FILE_READ;
    }
    kxFileClose(f);
    return r;
}

// The tag, then the content behind its first skip bytes, over the file.
KXRESULT RewriteOn(partition_info_tag* pi, const char* path, const KXBatchLine& tag, const std::vector<char>& content,
                   std::size_t skip) {
    std::vector<char> all(tag.Text(), tag.Text() + tag.Length());
    all.insert(all.end(), content.begin() + static_cast<std::ptrdiff_t>(skip), content.end());
    FILE_BASE* f = kxFileOpen(path, KXF_MODE_ENGINE_IO | KXF_MODE_READWRITE, pi, nullptr);
    if (!f) return KX_ERR_FILE_OPEN;
    u32 put = 0;
    KXRESULT r = static_cast<KXRESULT>(kxFileSeek(f, 0, KXF_SEEK_START));
    if (r == KX_OK) r = static_cast<KXRESULT>(kxFileWrite(f, all.data(), static_cast<u32>(all.size()), &put));
    if (r == KX_OK && put != all.size()) r = KX_ERR_BATCH_WRITE;
    // The final tag is shorter than the running mark it replaces.
    if (r == KX_OK && all.size() < content.size()) r = static_cast<KXRESULT>(kxFileSetSize(f, all.size()));
    KXRESULT closed = static_cast<KXRESULT>(kxFileClose(f));
    return r != KX_OK ? r : closed;
}

}  // namespace

KXRESULT KXBatchMgrExec::TagBatchFileProcessed(const char* message) {
    dprintf("\nTagBatchFileProcessed ... %s", message ? message : "");
    char name[KX_BATCH_NAME_SIZE];
    if (path_[0]) std::strcpy(name, path_);
    else GetBatchFileName(name);
    if (!name[0]) {
        dprintf("\nTagBatchFileProcessed: Unable to get the batch file name.");
        return KX_ERR_BATCH_WRITE;
    }
    KXBatchLine tag;
    kxBatchTagLine(&tag, message);

    std::vector<char> content;
    KXRESULT r = KX_OK;
    if (enEngineHost().bootTime) {
        partition_info_tag* pi = GetWindowsPartition();
        if (!pi) {
            dprintf("\nTagBatchFileProcessed: Unable to identify the Windows Partition.  FATAL ERROR");
            return KX_ERR_BATCH_WRITE;
        }
        r = ReadWholeOn(pi, name, &content);
        if (r == KX_ERR_FILE_OPEN) dprintf("\nTagBatchFileProcessed: Unable to open the batch file %s", name);
        if (r == KX_OK) r = RewriteOn(pi, name, tag, content, RunningMarkLength(content));
    } else if (!ReadWhole(name, &content, &r)) {
        if (r == KX_ERR_FILE_OPEN) dprintf("\nTagBatchFileProcessed: Unable to open the batch file %s", name);
    } else {
        std::size_t skip = RunningMarkLength(content);
        r = kxWriteBatchFile(name, [&](KXBatchFile* file) -> KXRESULT {
            if (KXRESULT w = file->Write(tag.Text(), tag.Length())) return w;
            if (content.size() == skip) return KX_OK;
            return file->Write(content.data() + skip, static_cast<u32>(content.size() - skip));
        });
    }
    if (r == KX_OK) tagged = 1;
    dprintf("\nTagBatchFileProcessed complete (kxRet == %lu).", static_cast<unsigned long>(r));
    return r;
}
