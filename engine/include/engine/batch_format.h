// The batch file: single-byte text, one record per line, CR LF line ends.
// A line is a keyword, one blank and fields "Key:value" separated by ", ".
// This header holds what every writer and reader of the file shares: the
// keyword table, the result codes, the line buffer and the key scanners.
#pragma once

#include "core/kxtime.h"
#include "core/kxtypes.h"

// Operation types: the index of a keyword in BatchKeywords.
inline constexpr s16 BATCH_INVALID = 0;
inline constexpr s16 BATCH_DISK_CONFIG = 1;
inline constexpr s16 BATCH_PARTITION_CONFIG = 2;
inline constexpr s16 BATCH_COPY = 3;
inline constexpr s16 BATCH_CREATE = 4;
inline constexpr s16 BATCH_DELETE = 5;
inline constexpr s16 BATCH_FORMAT = 6;
inline constexpr s16 BATCH_LABEL = 7;
inline constexpr s16 BATCH_ADJUST = 8;
inline constexpr s16 BATCH_ADJUST_FAT = 9;
inline constexpr s16 BATCH_RESIZE = 10;  // status types only, from here ...
inline constexpr s16 BATCH_MOVE_UP = 11;
inline constexpr s16 BATCH_MOVE_DOWN = 12;
inline constexpr s16 BATCH_RESIZE_MOVE_UP = 13;
inline constexpr s16 BATCH_RESIZE_MOVE_DOWN = 14;  // ... to here
inline constexpr s16 BATCH_BADSECTOR_RETEST = 15;
inline constexpr s16 BATCH_HIDE = 16;
inline constexpr s16 BATCH_UNHIDE = 17;
inline constexpr s16 BATCH_CHANGE_DRIVELETTER = 18;
inline constexpr s16 BATCH_RESIZE_ROOT = 19;  // never written nor read
inline constexpr s16 BATCH_SET_ACTIVE = 20;
inline constexpr s16 BATCH_CONVERT = 21;
inline constexpr s16 BATCH_CORVEX = 22;
inline constexpr s16 BATCH_PREFERENCES = 23;
inline constexpr s16 BATCH_REBOOT_NEEDED = 24;
inline constexpr s16 BATCH_WINDOWS_DIR = 25;
inline constexpr s16 BATCH_NEW_WINDOWS_PARTITION = 26;
inline constexpr int BATCH_KEYWORD_COUNT = 27;

// The fixed keyword table; its order is part of the format.
extern const char* const BatchKeywords[BATCH_KEYWORD_COUNT];

// First words of the header forms and of the processed tag.
inline constexpr const char* BATCH_HEADER_WORD = "VelmoraBatch";
inline constexpr const char* BATCH_2ND_REBOOT_WORD = "Velmora2ndReboot";
inline constexpr const char* BATCH_TAG_WORD = "BATCH_FILE_PROCESSED";
inline constexpr u32 BATCH_TAG_WORD_LEN = 20;
// The last line of a file whose run is under way: how many operations
// finished, of how many. It has one width, so it is updated in place; a file
// that still ends with it at the next start was cut short.
inline constexpr const char* BATCH_RUNNING_WORD = "BATCH_FILE_RUNNING";
inline constexpr const char* BATCH_VERSION = "4.01";

// Sizes. A line carries at most BATCH_LINE_SIZE - 1 characters before its
// CR LF; labels at most BATCH_LABEL_MAX, a drive-letter value is copied up to
// BATCH_LETTER_MAX characters, the Windows directory up to BATCH_WINDIR_MAX.
inline constexpr u32 BATCH_LINE_SIZE = 1024;
inline constexpr u32 BATCH_LABEL_MAX = 255;
inline constexpr u32 BATCH_LETTER_MAX = 19;
inline constexpr u32 BATCH_WINDIR_MAX = 259;
inline constexpr u32 BATCH_TAG_MESSAGE_MAX = 79;

// Result codes of the batch file and its execution.
inline constexpr KXRESULT KX_ERR_BATCH_CREATE = 600;
inline constexpr KXRESULT KX_ERR_BATCH_WRITE = 601;
inline constexpr KXRESULT KX_ERR_BATCH_NOT_FOUND = 602;
inline constexpr KXRESULT KX_ERR_BATCH_UNKNOWN = 603;
inline constexpr KXRESULT KX_ERR_BATCH_PARSE_CORVEX = 610;  // also PREFERENCES, WINDOWS_DIR
inline constexpr KXRESULT KX_ERR_BATCH_PARSE_CONFIG = 611;  // also NEW_WINDOWS_PARTITION
inline constexpr KXRESULT KX_ERR_BATCH_PARSE_CREATE = 612;
inline constexpr KXRESULT KX_ERR_BATCH_PARSE_DELETE = 613;
inline constexpr KXRESULT KX_ERR_BATCH_PARSE_ADJUST = 614;
inline constexpr KXRESULT KX_ERR_BATCH_PARSE_FATADJUST = 615;
inline constexpr KXRESULT KX_ERR_BATCH_PARSE_LABEL = 616;
inline constexpr KXRESULT KX_ERR_BATCH_PARSE_HIDE = 617;  // also UNHIDE
inline constexpr KXRESULT KX_ERR_BATCH_PARSE_SETACTIVE = 618;
inline constexpr KXRESULT KX_ERR_BATCH_PARSE_FORMAT = 619;
inline constexpr KXRESULT KX_ERR_BATCH_PARSE_COPY = 620;
inline constexpr KXRESULT KX_ERR_BATCH_PARSE_CONVERT = 621;
inline constexpr KXRESULT KX_ERR_BATCH_PARSE_RETEST = 622;
inline constexpr KXRESULT KX_ERR_BATCH_PARSE_CDL = 623;
inline constexpr KXRESULT KX_ERR_BATCH_LAYOUT = 625;
inline constexpr KXRESULT KX_ERR_BATCH_DISK_NOT_COMMON = 626;
inline constexpr KXRESULT KX_ERR_BATCH_GEOMETRY = 627;
inline constexpr KXRESULT KX_ERR_BATCH_WRONG_CLASS = 630;
inline constexpr KXRESULT KX_ERR_BATCH_NO_PARTITION = 631;
inline constexpr KXRESULT KX_ERR_BATCH_MISMATCH = 632;
inline constexpr KXRESULT KX_ERR_BATCH_NO_DESTINATION = 633;
inline constexpr KXRESULT KX_ERR_BATCH_PROCESSED = 634;
inline constexpr KXRESULT KX_ERR_BATCH_NO_DISK = 635;
inline constexpr KXRESULT KX_ERR_CONVERT_NO_LETTER = 992;

// The keyword index of a first word, or -1 when no keyword is that word.
s16 kxBatchKeywordIndex(const char* word, u32 length);

// The parse code of a line kind (610 to 623), or 603 for a type that no
// reader accepts.
KXRESULT kxBatchParseCode(s16 type);

// ---- writing ----

// One line under construction, bounded by the reader's line buffer. Text that
// does not fit marks the line as overflowed; it is then never written.
class KXBatchLine {
public:
    KXBatchLine() { text_[0] = '\0'; }

    void Append(const char* text);
    void Append(const char* text, u32 length);
    void Char(char c);
    // dec and udec: decimal without leading zeros (every value the records
    // hold is unsigned, so both forms print alike).
    void Dec(u32 value);
    void Hex(u32 value);  // hex and hexl: "0x" and lower-case digits
    // A field: ", " unless it is the first of the line, then key and value.
    void Key(const char* key);
    void FieldDec(const char* key, u32 value);
    void FieldHex(const char* key, u32 value);
    void FieldChar(const char* key, char value);
    void End();  // CR LF
    // Marks a line that could not be read back as written; it is never written.
    void Refuse() { overflow_ = true; }

    const char* Text() const { return text_; }
    u32 Length() const { return length_; }
    bool Overflowed() const { return overflow_; }

private:
    char text_[BATCH_LINE_SIZE + 2];  // room for CR LF after a full line
    u32 length_ = 0;
    bool overflow_ = false;
    bool fields_ = false;
};

// Where lines go. Write answers 0 or 601; a failed file stays failed.
class KXBatchFile {
public:
    virtual ~KXBatchFile();
    virtual KXRESULT Write(const char* text, u32 length) = 0;

    // One finished line (with its CR LF) in one write; 601 for an overflowed line.
    KXRESULT WriteLine(const KXBatchLine& line);
    // CR LF alone: the blank line between groups.
    KXRESULT WriteEmptyLine();
};

// The header line with the creation date and time (from the local clock
// unless given): "VelmoraBatch Version:4.01    FileCreated: MM/DD/YY HH:MM:SS".
void kxBatchHeaderLine(KXBatchLine* line, const KX_DATE* date, const KX_TIME* time);

// The tag line "BATCH_FILE_PROCESSED " + message (cut to 79 characters) + CR LF.
void kxBatchTagLine(KXBatchLine* line, const char* message);
// "BATCH_FILE_RUNNING 00002 of 00003" + CR LF.
void kxBatchRunningLine(KXBatchLine* line, u16 done, u16 count);

// ---- reading ----

// The first character of text that is one of delimiters, or its NUL.
const char* ScanForDelim(const char* text, const char* delimiters);

// Key scanners. Each looks for key from the cursor and, when it is not
// there, from the line start; it returns the position after the value, or
// null when the key is missing or its value is malformed. A number is read
// with automatic base ("0x" hexadecimal, leading "0" octal, else decimal) up to
// the first character that is not a digit; one that does not fit its width
// is malformed, so no value is ever cut to fewer bits.
const char* ScanForULong(const char* key, const char* cursor, const char* line, u32* out);
const char* ScanForUShort(const char* key, const char* cursor, const char* line, u16* out);
const char* ScanForUChar(const char* key, const char* cursor, const char* line, u8* out);
// Copies the value up to the next comma, at most maximum characters, and
// terminates it; out holds maximum + 1.
const char* ScanForString(const char* key, const char* cursor, const char* line, u32 maximum, char* out);
// Copies exactly length characters after the key and terminates them; null
// when length is above BATCH_LABEL_MAX or runs past the line end. out holds
// BATCH_LABEL_MAX + 1.
const char* ScanForStringByLen(const char* key, const char* cursor, const char* line, u32 length, char* out);
// A drive-letter value: its first character, which must be a letter or "*".
const char* ScanForLetter(const char* key, const char* cursor, const char* line, char* out);

// Reads a batch file one byte at a time through the stream layer and hands
// out its lines without their CR LF.
struct KXSTREAM;
class KXBatchLineReader {
public:
    KXBatchLineReader() = default;
    ~KXBatchLineReader();
    KXBatchLineReader(const KXBatchLineReader&) = delete;
    KXBatchLineReader& operator=(const KXBatchLineReader&) = delete;

    // 0, or 602 when the file cannot be opened.
    KXRESULT Open(const char* path);
    // The bytes of a batch file already read; they must outlive the reader.
    void OpenBytes(const u8* bytes, u32 size);
    void Close();

    // 0 with the next line in line (BATCH_LINE_SIZE bytes); 1 at the end of
    // the file; 603 for a CR that no LF follows. A line longer than the
    // buffer is cut and flagged (Overlong); the rest of it is skipped.
    KXRESULT Next(char* line);
    bool Overlong() const { return overlong_; }

private:
    // One byte of the file: false at its end or on a read error (Failed).
    bool Byte(u8* b);
    bool Failed() const;

    KXSTREAM* stream_ = nullptr;
    const u8* bytes_ = nullptr;
    u32 size_ = 0;
    u32 at_ = 0;
    bool overlong_ = false;
    bool ended_ = false;
};
