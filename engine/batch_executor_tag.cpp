// The processed mark in front of the batch file, and the mark of a run under
// way at its end. The windowed program
// replaces the file as a whole (temporary file and rename), never rewriting
// it in place, so a failed write leaves the old content. At boot time the
// Windows partition is quarantined and the system cannot write to it: the
// file is rewritten in place through the engine's own file system code.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/kxdebug.h"
#include "core/kxdisk.h"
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

// The length of the running mark that ends content (its CR LF included), or 0.
std::size_t RunningMarkLength(const std::vector<char>& content) {
    const std::size_t word = std::strlen(BATCH_RUNNING_WORD);
    if (content.size() < word + 2 || content[content.size() - 2] != '\r' || content.back() != '\n') return 0;
    std::size_t start = content.size() - 2;
    while (start > 0 && content[start - 1] != '\n') --start;
    if (content.size() - start < word + 2 || std::memcmp(content.data() + start, BATCH_RUNNING_WORD, word) != 0) return 0;
    return content.size() - start;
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

// The bytes of a file that its first sector holds, whatever the disk.
constexpr std::size_t kTagSector = 512;

// length bytes at the file's position, on the disks before it returns.
KXRESULT WriteFlushed(FILE_BASE* f, const char* data, std::size_t length) {
    if (length == 0) return KX_OK;
    u32 put = 0;
    KXRESULT r = static_cast<KXRESULT>(kxFileWrite(f, data, static_cast<u32>(length), &put));
    if (r == KX_OK && put != length) r = KX_ERR_BATCH_WRITE;
    return r == KX_OK ? kxFlushAllDisks() : r;
}

// The tag, then the content without its last drop bytes, over the file.
KXRESULT RewriteOn(partition_info_tag* pi, const char* path, const KXBatchLine& tag, const std::vector<char>& content,
                   std::size_t drop) {
    std::vector<char> all(tag.Text(), tag.Text() + tag.Length());
    all.insert(all.end(), content.begin(), content.end() - static_cast<std::ptrdiff_t>(drop));
    FILE_BASE* f = kxFileOpen(path, KXF_MODE_ENGINE_IO | KXF_MODE_READWRITE, pi, nullptr);
    if (!f) return KX_ERR_FILE_OPEN;
    // The first sector, which holds the tag, reaches the disk alone and
    // before the rest: a cache that loses unflushed writes could otherwise
    // keep a later sector of the new text and lose the first, and the file
    // would read as neither the old text nor a tagged one. The size comes
    // last, once the text is on the disk, or a smaller size could cut the old
    // text's running mark short.
    const std::size_t head = std::min({all.size(), content.size(), kTagSector});
    KXRESULT r = static_cast<KXRESULT>(kxFileSeek(f, 0, KXF_SEEK_START));
    if (r == KX_OK) r = WriteFlushed(f, all.data(), head);
    if (r == KX_OK) r = WriteFlushed(f, all.data() + head, all.size() - head);
    // The final tag is shorter than the running mark it replaces.
    if (r == KX_OK && all.size() < content.size()) r = static_cast<KXRESULT>(kxFileSetSize(f, all.size()));
    KXRESULT closed = static_cast<KXRESULT>(kxFileClose(f));
    return r != KX_OK ? r : closed;
}

// The first mark appended at offset `at`, after as many empty lines as keep
// it inside one sector of the file: the marks that follow overwrite it in
// place, and a mark across two sectors could be left half old, half new by a
// cut (a count that carries, 9 to 10, would read as 19).
std::string FirstMark(std::size_t at, const KXBatchLine& mark) {
    std::string text;
    while ((at + text.size()) % kTagSector + mark.Length() > kTagSector) text += "\r\n";
    return text.append(mark.Text(), mark.Length());
}

// Bytes written at an offset of the file (its end appends), nothing else.
KXRESULT WriteAtOn(partition_info_tag* pi, const char* path, u64 offset, const char* data, u32 length) {
    FILE_BASE* f = kxFileOpen(path, KXF_MODE_ENGINE_IO | KXF_MODE_READWRITE, pi, nullptr);
    if (!f) return KX_ERR_FILE_OPEN;
    u32 put = 0;
    KXRESULT r = static_cast<KXRESULT>(kxFileSeek(f, static_cast<s64>(offset), KXF_SEEK_START));
    if (r == KX_OK) r = static_cast<KXRESULT>(kxFileWrite(f, data, length, &put));
    if (r == KX_OK && put != length) r = KX_ERR_BATCH_WRITE;
    KXRESULT closed = static_cast<KXRESULT>(kxFileClose(f));
    return r != KX_OK ? r : closed;
}

}  // namespace

KXRESULT KXBatchMgrExec::MarkRunning(u16 done, u16 count) {
    char name[KX_BATCH_NAME_SIZE];
    if (path_[0]) std::strcpy(name, path_);
    else GetBatchFileName(name);
    if (!name[0]) return KX_ERR_BATCH_WRITE;
    KXBatchLine mark;
    kxBatchRunningLine(&mark, done, count);
    // What ran before is on the disks before the mark says so, and the mark
    // before the next operation changes anything.
    KXRESULT r = kxFlushAllDisks();
    if (r != KX_OK) dprintf("\nMarkRunning: flush error %lu", static_cast<unsigned long>(r));
    r = KX_OK;
    std::vector<char> content;
    if (enEngineHost().bootTime) {
        partition_info_tag* pi = GetWindowsPartition();
        if (!pi) return KX_ERR_BATCH_WRITE;
        r = ReadWholeOn(pi, name, &content);
        // The same width: the mark of the last step is overwritten in place.
        if (r == KX_OK) {
            const std::size_t at = content.size() - RunningMarkLength(content);
            const std::string text = at == content.size() ? FirstMark(at, mark) : std::string(mark.Text(), mark.Length());
            r = WriteAtOn(pi, name, at, text.data(), static_cast<u32>(text.size()));
        }
    } else if (ReadWhole(name, &content, &r)) {
        std::size_t keep = content.size() - RunningMarkLength(content);
        r = kxWriteBatchFile(name, [&](KXBatchFile* file) -> KXRESULT {
            if (KXRESULT w = file->Write(content.data(), static_cast<u32>(keep))) return w;
            return file->Write(mark.Text(), mark.Length());
        });
    }
    if (r == KX_OK) r = kxFlushAllDisks();
    dprintf("\nMarkRunning %u of %u (kxRet == %lu).", static_cast<unsigned>(done), static_cast<unsigned>(count),
            static_cast<unsigned long>(r));
    return r;
}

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
    // The run's changes are on the disks before the file says it ended.
    KXRESULT r = kxFlushAllDisks();
    if (r != KX_OK) dprintf("\nTagBatchFileProcessed: flush error %lu", static_cast<unsigned long>(r));
    r = KX_OK;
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
        std::size_t keep = content.size() - RunningMarkLength(content);
        r = kxWriteBatchFile(name, [&](KXBatchFile* file) -> KXRESULT {
            if (KXRESULT w = file->Write(tag.Text(), tag.Length())) return w;
            if (keep == 0) return KX_OK;
            return file->Write(content.data(), static_cast<u32>(keep));
        });
    }
    if (r == KX_OK) r = kxFlushAllDisks();
    if (r == KX_OK) tagged = 1;
    dprintf("\nTagBatchFileProcessed complete (kxRet == %lu).", static_cast<unsigned long>(r));
    return r;
}
