/*
 * Builds the text of batch lines in a fixed buffer and passes finished lines to a file. Fields and
 * words go through Append, whose overflow flag stays set once raised, so callers add field after
 * field without checking and WriteLine reports the failure at the end. End closes a line with CR
 * LF and comes last. The header, running and tag lines are built from the same pieces.
 */
#include <cstdio>
#include <cstring>

#include "engine/batch_format.h"

void KXBatchLine::Append(const char* text) { Append(text, static_cast<u32>(std::strlen(text))); }

void KXBatchLine::Append(const char* text, u32 length) {
    // A line may not carry more than the reader's buffer holds before CR LF.
    if (overflow_ || length > BATCH_LINE_SIZE - 1 - length_) {
        // The flag is sticky: a short piece that would still fit after a refused long one is
        // dropped too, so no line silently lacks a field in its middle.
        overflow_ = true;
        return;
    }
    std::memcpy(text_ + length_, text, length);
    length_ += length;
    text_[length_] = '\0';
}

void KXBatchLine::Char(char c) { Append(&c, 1); }

void KXBatchLine::Dec(u32 value) {
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(value));
    Append(buf, static_cast<u32>(n));
}

void KXBatchLine::Hex(u32 value) {
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(value));
    Append(buf, static_cast<u32>(n));
}

void KXBatchLine::Key(const char* key) {
    // The separator goes before every field except the first, which gives "DISK_CONFIG Drv:300,
    // Cylinders:1023".
    if (fields_) Append(", ");
    fields_ = true;
    Append(key);
}

void KXBatchLine::FieldDec(const char* key, u32 value) {
    Key(key);
    Dec(value);
}

void KXBatchLine::FieldHex(const char* key, u32 value) {
    Key(key);
    Hex(value);
}

void KXBatchLine::FieldChar(const char* key, char value) {
    Key(key);
    Char(value);
}

void KXBatchLine::End() {
    if (overflow_) return;
    // CR LF is stored past the limit that Append keeps, so even a full line can be ended. At
    // BATCH_LINE_SIZE - 1 characters the two bytes and the terminator need BATCH_LINE_SIZE + 2 in
    // the buffer.
    text_[length_++] = '\r';
    text_[length_++] = '\n';
    text_[length_] = '\0';
}

KXBatchFile::~KXBatchFile() = default;

KXRESULT KXBatchFile::WriteLine(const KXBatchLine& line) {
    if (line.Overflowed()) return KX_ERR_BATCH_WRITE;
    return Write(line.Text(), line.Length());
}

KXRESULT KXBatchFile::WriteEmptyLine() { return Write("\r\n", 2); }

void kxBatchHeaderLine(KXBatchLine* line, const KX_DATE* date, const KX_TIME* time) {
    KX_DATE d{};
    KX_TIME t{};
    if (date) d = *date;
    else kxDateGet(&d);
    if (time) t = *time;
    else kxTimeGet(&t);
    // Two digits of the year: 2001 gives 101, then 1, printed as 01. Adding 100 before the second
    // modulo turns a negative remainder into a positive one.
    int year = ((d.year - 1900) % 100 + 100) % 100;
    char buf[80];
    int n = std::snprintf(buf, sizeof buf, "%s Version:%s    FileCreated: %02u/%02u/%02d %02u:%02u:%02u",
                          BATCH_HEADER_WORD, BATCH_VERSION, static_cast<unsigned>(d.month % 100),
                          static_cast<unsigned>(d.day % 100), year, static_cast<unsigned>(t.hour % 100),
                          static_cast<unsigned>(t.minute % 100), static_cast<unsigned>(t.second % 100));
    line->Append(buf, static_cast<u32>(n));
    line->End();
}

void kxBatchRunningLine(KXBatchLine* line, u16 done, u16 count) {
    char text[48];
    // A u16 has at most five digits, so with the zero padding this line has the same length for
    // all counts.
    std::snprintf(text, sizeof text, "%s %05u of %05u", BATCH_RUNNING_WORD, static_cast<unsigned>(done),
                  static_cast<unsigned>(count));
    line->Append(text);
    line->End();
}

void kxBatchTagLine(KXBatchLine* line, const char* message) {
    line->Append(BATCH_TAG_WORD);
    line->Char(' ');
    // A null message leaves the tag word and its blank; a long one is cut at
    // BATCH_TAG_MESSAGE_MAX.
    if (message) line->Append(message, static_cast<u32>(strnlen(message, BATCH_TAG_MESSAGE_MAX)));
    line->End();
}
