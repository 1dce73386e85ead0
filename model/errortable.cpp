/*
 * Turns a numeric result code into its message text in two steps: kIndex maps the code to a text
 * number, and kTexts maps that number to a string. Number 0 is the empty text and also stands for
 * a code without a message, so callers get a string for any int. The dump functions run the same
 * two steps over a range of codes and turn the result into a listing.
 */
#include "model/errortable.h"

#include <algorithm>
#include <cstring>

#include "core/kxfile.h"
#include "errortable_data.h"

using namespace errortable_data;

// Both ends of the lookup are bounded: a code outside the index and an entry beyond the last text
// each give 0. Code 127 gives 565, while -1 and 2200 give 0.
u32 ErrorTextIndex(int code) {
    if (code < 0 || code >= ERROR_CODE_COUNT) return 0;
    u32 n = kIndex[code];
    return n < kTextCount ? n : 0;
}

const char* ErrorText(u32 n) {
    return n < kTextCount ? kTexts[n] : "";
}

u32 ErrorTextCount() {
    return kTextCount;
}

// Scans the table once, on the first call, and keeps the result. The length leaves out the
// terminating zero and counts placeholders as written, so "%lu" adds three characters whatever
// number later replaces it.
u32 LongestErrorTextLength() {
    static const u32 longest = [] {
        std::size_t m = 0;
        for (u32 i = 0; i < kTextCount; ++i) m = std::max(m, std::strlen(kTexts[i]));
        return static_cast<u32>(m);
    }();
    return longest;
}

const char* GetErrorString(int code) {
    return ErrorText(ErrorTextIndex(code));
}

// Codes whose text number is 0 are skipped, so gaps in the numbering leave no line. A text's own
// line feeds are kept: code 3 ends in one, which puts a blank line after it.
std::string ErrorStringsDump() {
    std::string out;
    for (int code = 0; code < ERROR_DUMP_END; ++code) {
        u32 n = ErrorTextIndex(code);
        if (n == 0) continue;
        out += std::to_string(code);
        out += " = ";
        out += ErrorText(n);
        out += '\n';
    }
    return out;
}

// If the file cannot be opened, the function returns without reporting it. The write passes an
// explicit byte count, so no terminating zero reaches the file.
void DumpErrorStrings(const char* path) {
    KXSTREAM* file = kxFileOpen(path, "w");
    if (!file) return;
    std::string text = ErrorStringsDump();
    kxFileWrite(file, text.data(), static_cast<u32>(text.size()));
    kxFileClose(file);
}
