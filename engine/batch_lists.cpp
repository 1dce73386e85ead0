// The whole file: writing the records in their fixed order, and reading
// every line back into records by its first word.
#include <cstdio>
#include <cstring>
#include <new>

#include "core/kxdebug.h"
#include "engine/batch_file.h"

// Links the record behind the current tail, so the batch keeps the order of the calls and no walk
// is needed. The list takes ownership, because Purge deletes what hangs here. A record must be
// added only once: adding the tail again would make it its own successor, and the walks over the
// list would not end.
void KXBatchLists::AddOperation(KXBatchOperation* op) {
    op->next = nullptr;
    // An empty list has no tail, so the first record also becomes the head; later ones leave the
    // head alone.
    if (opTail) opTail->next = op;
    else opHead = op;
    opTail = op;
}

void KXBatchLists::AddDiskConfig(DiskConfigCheck* dc) {
    dc->next = nullptr;
    if (dcTail) dcTail->next = dc;
    else dcHead = dc;
    dcTail = dc;
}

void KXBatchLists::AddPartitionConfig(PartitionConfigCheck* pc) {
    pc->next = nullptr;
    if (pcTail) pcTail->next = pc;
    else pcHead = pc;
    pcTail = pc;
}

void KXBatchLists::AddCorvex(KXBatchCorvex* cx) {
    cx->next = nullptr;
    if (corvexTail) corvexTail->next = cx;
    else corvexHead = cx;
    corvexTail = cx;
}

// Walks the chain on each call instead of keeping a counter, so it cannot drift from the list. An
// empty list gives 0, and the u16 result covers up to 65535 records.
u16 KXBatchLists::OperationCount() const {
    u16 n = 0;
    for (const KXBatchOperation* op = opHead; op; op = op->next) ++n;
    return n;
}

namespace {

template <class T>
void DeleteChain(T*& head, T*& tail) {
    while (head) {
        // The successor is read before the delete, since the link lies inside the record being
        // freed.
        T* next = head->next;
        delete head;
        head = next;
    }
    // With the tail cleared as well, the next Add call starts a new list instead of writing into a
    // freed record.
    tail = nullptr;
}

}  // namespace

// Frees the four chains and the preferences and leaves them empty, so a second call does no harm.
// The reboot and running flags and the Windows fields keep their values.
void KXBatchLists::Purge() {
    DeleteChain(opHead, opTail);
    DeleteChain(dcHead, dcTail);
    DeleteChain(pcHead, pcTail);
    DeleteChain(corvexHead, corvexTail);
    delete prefs;
    prefs = nullptr;
}

// Writes the sections in a fixed order and stops at the first failure, so a failed call can leave
// a partly written file. A failing record returns its own code; a failing header, reboot or empty
// line gives KX_ERR_BATCH_WRITE.
KXRESULT kxWriteBatchLists(KXBatchFile* file, KXBatchLists* lists, const KX_DATE* date, const KX_TIME* time) {
    KXBatchLine header;
    kxBatchHeaderLine(&header, date, time);
    if (file->WriteLine(header) || file->WriteEmptyLine()) return KX_ERR_BATCH_WRITE;

    if (lists->prefs) {
        if (KXRESULT r = lists->prefs->WriteOp(file, 1)) return r;
        if (file->WriteEmptyLine()) return KX_ERR_BATCH_WRITE;
    }

    if (lists->rebootNeeded) {
        KXBatchLine dir;
        dir.Append(BatchKeywords[BATCH_WINDOWS_DIR]);
        dir.Char(' ');
        dir.Key("WinDir:");
        // The length is capped at BATCH_WINDIR_MAX, so a directory that fills its field without a
        // closing zero is not read past that point.
        dir.Append(lists->windowsDir, static_cast<u32>(strnlen(lists->windowsDir, BATCH_WINDIR_MAX)));
        dir.End();
        // These three fields stand apart by single blanks, without commas.
        KXBatchLine part;
        // Three values of ten digits and 35 characters of keys and blanks make 65, so 80 bytes
        // hold the text and its zero, and n is the full length.
        char fields[80];
        int n = std::snprintf(fields, sizeof fields, " WinDrv:%u WinStartSect:%u WinNumSects:%u",
                              static_cast<unsigned>(lists->windowsDisk), static_cast<unsigned>(lists->windowsStart),
                              static_cast<unsigned>(lists->windowsCount));
        part.Append(BatchKeywords[BATCH_NEW_WINDOWS_PARTITION]);
        part.Append(fields, static_cast<u32>(n));
        part.End();
        KXBatchLine reboot;
        reboot.Append(BatchKeywords[BATCH_REBOOT_NEEDED]);
        reboot.End();
        if (file->WriteLine(dir) || file->WriteLine(part) || file->WriteLine(reboot) || file->WriteEmptyLine())
            return KX_ERR_BATCH_WRITE;
    }

    for (DiskConfigCheck* dc = lists->dcHead; dc; dc = dc->next)
        if (KXRESULT r = dc->WriteOp(file)) return r;
    // The separators are written even when the list before them is empty. Without preferences,
    // reboot or records, the output is the header and four empty lines, which kxParseBatchLine
    // skips.
    if (file->WriteEmptyLine()) return KX_ERR_BATCH_WRITE;
    for (PartitionConfigCheck* pc = lists->pcHead; pc; pc = pc->next)
        if (KXRESULT r = pc->WriteOp(file)) return r;
    if (file->WriteEmptyLine()) return KX_ERR_BATCH_WRITE;
    for (KXBatchOperation* op = lists->opHead; op; op = op->next)
        if (KXRESULT r = op->WriteOp(file, 1)) return r;
    if (file->WriteEmptyLine()) return KX_ERR_BATCH_WRITE;
    for (KXBatchCorvex* cx = lists->corvexHead; cx; cx = cx->next)
        if (KXRESULT r = cx->WriteOp(file, 1)) return r;
    return KX_OK;
}

namespace {

KXRESULT ParsePrefs(const char* line, KXBatchLists* lists) {
    PREFERENCES local;
    PREFERENCES* into = lists->prefsTarget ? lists->prefsTarget : &local;
    if (KXRESULT r = KXBatchPrefs::Parse(line, into)) return r;
    auto* record = new (std::nothrow) KXBatchPrefs(into);
    if (!record) return KX_ERR_BATCH_PARSE_CORVEX;
    // The old record goes only after the new one exists, so a line that fails leaves it in place,
    // and a second preferences line replaces the first.
    delete lists->prefs;
    lists->prefs = record;
    return KX_OK;
}

KXRESULT ParseWindowsPartition(const char* line, KXBatchLists* lists) {
    // Each value is kept as soon as it is read.
    const char* p = ScanForUShort("WinDrv:", line, line, &lists->windowsDisk);
    if (p) p = ScanForULong("WinStartSect:", p, line, &lists->windowsStart);
    if (p) p = ScanForULong("WinNumSects:", p, line, &lists->windowsCount);
    return p ? KX_OK : KX_ERR_BATCH_PARSE_CONFIG;
}

}  // namespace

namespace {

KXRESULT ParseRunning(const char* line, KXBatchLists* lists) {
    unsigned done = 0, count = 0;
    char end = 0;
    const char* fields = line + std::strlen(BATCH_RUNNING_WORD);
    // The extra %c catches trailing text: "3 of 7" converts two values and passes, "3 of 7x"
    // converts three and is refused. "8 of 7" fails because done exceeds count.
    if (std::sscanf(fields, " %5u of %5u%c", &done, &count, &end) != 2 || done > count) return KX_ERR_BATCH_UNKNOWN;
    lists->running = 1;
    lists->runningDone = static_cast<u16>(done);
    return KX_OK;
}

}  // namespace

// Sorts one line by its first word and stores the result in the lists. Empty lines and header
// lines are accepted without storing anything.
KXRESULT kxParseBatchLine(const char* line, bool overlong, KXBatchLists* lists) {
    if (!line[0]) return KX_OK;
    if (!std::strncmp(line, BATCH_RUNNING_WORD, std::strlen(BATCH_RUNNING_WORD)))
        return overlong ? KX_ERR_BATCH_UNKNOWN : ParseRunning(line, lists);
    const char* blank = std::strchr(line, ' ');
    // A line without a blank is one word, so its whole length counts.
    u32 wordLength = static_cast<u32>(blank ? blank - line : std::strlen(line));
    bool header = (wordLength == std::strlen(BATCH_HEADER_WORD) && !std::strncmp(line, BATCH_HEADER_WORD, wordLength)) ||
                  (wordLength == std::strlen(BATCH_2ND_REBOOT_WORD) &&
                   !std::strncmp(line, BATCH_2ND_REBOOT_WORD, wordLength));
    if (header) return overlong ? KX_ERR_BATCH_UNKNOWN : KX_OK;

    s16 type = kxBatchKeywordIndex(line, wordLength);
    KXRESULT code = type < 0 ? KX_ERR_BATCH_UNKNOWN : kxBatchParseCode(type);
    // The reboot keyword passes even with the unknown code, because it is a bare flag with no
    // fields that could fail to parse.
    if (code == KX_ERR_BATCH_UNKNOWN && type != BATCH_REBOOT_NEEDED) return code;
    // A line cut at the buffer's end is not the line that was written.
    if (overlong) return code;

    switch (type) {
        case BATCH_REBOOT_NEEDED: lists->rebootNeeded = 1; return KX_OK;
        case BATCH_PREFERENCES: return ParsePrefs(line, lists);
        case BATCH_WINDOWS_DIR:
            return ScanForString("WinDir:", line, line, BATCH_WINDIR_MAX, lists->windowsDir) ? KX_OK : code;
        case BATCH_NEW_WINDOWS_PARTITION: return ParseWindowsPartition(line, lists);
        case BATCH_DISK_CONFIG: {
            DiskConfigCheck* dc = nullptr;
            if (KXRESULT r = DiskConfigCheck::Parse(line, &dc)) return r;
            lists->AddDiskConfig(dc);
            return KX_OK;
        }
        case BATCH_PARTITION_CONFIG: {
            PartitionConfigCheck* pc = nullptr;
            if (KXRESULT r = PartitionConfigCheck::Parse(line, &pc)) return r;
            lists->AddPartitionConfig(pc);
            return KX_OK;
        }
        case BATCH_CORVEX: {
            KXBatchCorvex* cx = nullptr;
            if (KXRESULT r = KXBatchCorvex::Parse(line, &cx)) return r;
            lists->AddCorvex(cx);
            return KX_OK;
        }
        // The remaining keywords go to kxParseOperationLine, which picks the class by the same
        // type number.
        default: {
            KXBatchOperation* op = nullptr;
            if (KXRESULT r = kxParseOperationLine(type, line, &op)) return r;
            lists->AddOperation(op);
            return KX_OK;
        }
    }
}

KXRESULT kxReadBatchLists(const char* path, KXBatchLists* lists) {
    KXBatchLineReader reader;
    if (KXRESULT r = reader.Open(path)) return r;
    return kxReadBatchLines(&reader, lists);
}

// Feeds each line to kxParseBatchLine until the end or the first error. Records stored before an
// error stay in the lists, and the reader is closed on each way out of the loop.
KXRESULT kxReadBatchLines(KXBatchLineReader* reader, KXBatchLists* lists) {
    dprintf("\r\n\r\nContents of Batch File:");
    char line[BATCH_LINE_SIZE];
    KXRESULT r = KX_OK;
    for (;;) {
        r = reader->Next(line);
        // A result of 1 from the reader means the end of input, not a failure, and is turned into
        // KX_OK.
        if (r == 1) {
            r = KX_OK;
            break;
        }
        if (r) break;
        dprintf("\r\n%s", line);
        // A line starting with the tag word ends the reading with KX_ERR_BATCH_PROCESSED, even if
        // the lines before it parsed well.
        if (!std::strncmp(line, BATCH_TAG_WORD, BATCH_TAG_WORD_LEN)) {
            r = KX_ERR_BATCH_PROCESSED;
            break;
        }
        if ((r = kxParseBatchLine(line, reader->Overlong(), lists))) break;
    }
    dprintf("\r\n\r\n");
    reader->Close();
    return r;
}
