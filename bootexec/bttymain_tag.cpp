// Whether the batch file was processed before: its first line is the tag.
#include <cstring>

#include "bootexec/bttybridge.h"
#include "bootexec/bttymain.h"
#include "bootexec/console.h"
#include "core/kxdebug.h"
#include "engine/batch_format.h"
#include "engine/batch_location.h"

namespace {

constexpr u32 kReadBinary = KXF_MODE_BINARY | KXF_MODE_READ;

// The first line up to its carriage return into line (BTTY_LINE_SIZE), then
// the line feed behind it.
KXRESULT ReadFirstLine(FILE_BASE* file, char* line, std::size_t* length) {
    std::memset(line, 0, BTTY_LINE_SIZE);
    std::size_t n = 0;
    for (;;) {
        char c = 0;
        u32 got = 0;
        int r = kxFileRead(file, &c, 1, &got);
        if (r != KX_OK && r != KX_ERR_FILE_SHORT_READ) return static_cast<KXRESULT>(r);
        if (got == 0) return static_cast<KXRESULT>(r);
        if (c == '\r') break;
        // A first line that long is no tag and no line of a batch file.
        if (n == BTTY_LINE_SIZE - 1) return KX_ERR_FILE_READ;
        line[n++] = c;
    }
    *length = n;
    char lf = 0;
    u32 got = 0;
    int r = kxFileRead(file, &lf, 1, &got);
    if (r != KX_OK && r != KX_ERR_FILE_SHORT_READ) return static_cast<KXRESULT>(r);
    if (got == 0 || lf != '\n') return KX_ERR_FILE_READ;
    return KX_OK;
}

}  // namespace

KXRESULT IsBatchFileTagged(int* tagged, char* rest) {
    dprintf("\nIsBatchFileTagged ...");
    if (rest) rest[0] = '\0';
    char name[KX_BATCH_NAME_SIZE];
    GetBatchFileName(name);
    if (!name[0]) {
        dprintf("\nUnable to get the batch file name.");
        return KX_ERR_BATCH_NOT_FOUND;
    }
    FILE_BASE* file = kxFileOpen(name, kReadBinary, nullptr, nullptr);
    if (!file) {
        dprintf("\nUnable to open the batch file to check for tag.");
        return KX_ERR_FILE_OPEN;
    }
    *tagged = 0;
    char line[BTTY_LINE_SIZE];
    std::size_t length = 0;
    KXRESULT r = ReadFirstLine(file, line, &length);
    bool complete = r == KX_OK && length > 0;
    kxFileClose(file);
    if (r != KX_OK || !complete) return r;
    constexpr std::size_t kTag = 20;
    if (length >= kTag && std::memcmp(line, BATCH_TAG_WORD, kTag) == 0) {
        *tagged = 1;
        if (rest && length > kTag + 1) std::memcpy(rest, line + kTag + 1, length - kTag);
    }
    dprintf("\nIsBatchFileTagged complete (kxRet == %lu, tagged == %d).", 0ul, *tagged);
    return KX_OK;
}

void PressAnyKeyPrompt() {
    BTTY_UIBRIDGE* bridge = BttyBridge();
    ShowStr("\n");
    ShowStr(bridge ? bridge->GetString(BTS_PRESS_ANY_KEY) : BttyStringText(BTS_PRESS_ANY_KEY));
    ntGetAnyKey();
}
