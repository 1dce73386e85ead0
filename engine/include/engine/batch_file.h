// A whole batch file: its records in the order they are written, the
// reading of every line back into records, and the safe replacement of the
// file on its volume.
#pragma once

#include <functional>

#include "engine/batch_ops.h"

// The records one batch file holds. Whoever fills the lists owns every
// record in them; Purge deletes them all.
struct KXBatchLists {
    KXBatchLists() = default;
    ~KXBatchLists() { Purge(); }
    KXBatchLists(const KXBatchLists&) = delete;
    KXBatchLists& operator=(const KXBatchLists&) = delete;

    // Written after the header when set; owned like the other records.
    KXBatchPrefs* prefs = nullptr;
    // Where a PREFERENCES line that is read goes; null: it is checked only.
    PREFERENCES* prefsTarget = nullptr;

    // A file for a boot-time run: the WINDOWS_DIR, NEW_WINDOWS_PARTITION and
    // REBOOT_NEEDED lines are written. A reader sets it on REBOOT_NEEDED.
    int rebootNeeded = 0;
    // A reader sets these on the mark of a run that was cut short.
    int running = 0;
    u16 runningDone = 0;
    char windowsDir[BATCH_WINDIR_MAX + 1] = {};
    u16 windowsDisk = 0;
    u32 windowsStart = 0;
    u32 windowsCount = 0;

    KXBatchOperation* opHead = nullptr;
    KXBatchOperation* opTail = nullptr;
    DiskConfigCheck* dcHead = nullptr;
    DiskConfigCheck* dcTail = nullptr;
    PartitionConfigCheck* pcHead = nullptr;
    PartitionConfigCheck* pcTail = nullptr;
    KXBatchCorvex* corvexHead = nullptr;
    KXBatchCorvex* corvexTail = nullptr;

    void AddOperation(KXBatchOperation* op);
    void AddDiskConfig(DiskConfigCheck* dc);
    void AddPartitionConfig(PartitionConfigCheck* pc);
    void AddCorvex(KXBatchCorvex* cx);
    u16 OperationCount() const;
    void Purge();
};

// Writes the whole file in its fixed order: header and blank line;
// PREFERENCES and blank line; for a boot-time file the three Windows lines
// and a blank line; the DISK_CONFIG lines, the PARTITION_CONFIG lines and
// the operations, each group followed by a blank line; the CORVEX lines.
// The header takes the local clock unless date and time are given. 0, 601,
// or the code of the record that failed to write.
KXRESULT kxWriteBatchLists(KXBatchFile* file, KXBatchLists* lists, const KX_DATE* date = nullptr,
                           const KX_TIME* time = nullptr);

// One line of the file (without CR LF) into the lists, by its first word:
// 0; 603 for a first word that no reader accepts; the kind's parse code for
// a malformed line (also one flagged overlong: the reader cut it short).
KXRESULT kxParseBatchLine(const char* line, bool overlong, KXBatchLists* lists);

// Reads the whole file into the lists: 0, 602 (cannot be opened or read),
// 603, a parse code, or 634 at a line that begins with the processed tag.
// Records parsed before an error stay in the lists.
KXRESULT kxReadBatchLists(const char* path, KXBatchLists* lists);
// The same over a reader already open (on the file, or on its bytes).
KXRESULT kxReadBatchLines(KXBatchLineReader* reader, KXBatchLists* lists);

// The stream layer's file as a line sink.
struct KXSTREAM;
class KXBatchStreamFile : public KXBatchFile {
public:
    explicit KXBatchStreamFile(KXSTREAM* stream) : stream_(stream) {}
    KXRESULT Write(const char* text, u32 length) override;
    bool Failed() const { return failed_; }

private:
    KXSTREAM* stream_;
    bool failed_ = false;
};

// Writes a new batch file at path without ever leaving a half-written one
// there: the lines go to a temporary file beside it ("<name>.$$$"), which
// replaces the old file only once write has answered 0 and every byte is
// kept; on any failure the temporary file is deleted and the old file stays
// as it was. 0; 600 when the temporary file cannot be made or put in place;
// 601 when a byte cannot be written; or write's own non-zero answer.
KXRESULT kxWriteBatchFile(const char* path, const std::function<KXRESULT(KXBatchFile*)>& write);

// Puts text in front of the file's content the same safe way (the processed
// tag): 0, 301 when the file cannot be opened, or the codes above.
KXRESULT kxPrependBatchFile(const char* path, const char* text, u32 length);

// The temporary name that kxWriteBatchFile uses for path; out holds
// strlen(path) + 5. False when path names no file.
bool kxBatchTempName(const char* path, char* out, u32 size);

// Renames a file over an existing one on the same volume: 0 or the
// converted system error.
KXRESULT kxFileReplace(const char* from, const char* to);
