// The processed mark in front of the batch file. The file is replaced as a
// whole (temporary file and rename), never rewritten in place, so a failed
// write leaves the old content.
#include <cstring>
#include <vector>

#include "core/kxdebug.h"
#include "core/kxfile.h"
#include "engine/batch_executor.h"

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
    if (!ReadWhole(name, &content, &r)) {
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
